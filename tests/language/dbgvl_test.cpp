// The lexer on its own: token sequences of each kind of text, the keyword
// table, the statement buffer and word limits, and the input callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diag/language/dbgvl.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpt.h"
#include "diag/language/dbgvpzp.h"
#include "lang_env.h"

namespace {

// Drives the lexer over short texts and callback inputs and compares the tokens it yields, joined
// into one string, with a literal. A Lexer owns a parser context because the lexer takes its token
// memory from that context's heap; start() binds an input, next() pulls a token, and run() does
// both until EOL_ or token 0. The token tables go through runCases(), while the limit, consume and
// default-reader tests also look at the lexer context's own fields. Tests that expect a raised
// error wrap the call in raised(), which leaves the error stack readable.
std::string name(int kind) {
  if (kind == 0) return "0";
  // The range test must come before the lookup because the kind becomes an array index: SET_ is
  // 259 and reads entry 3.
  if (kind >= DBGVPT_FIRST && kind <= DBGVPT_LAST) return dbgvpzptmdb[kind - 256];
  return "?" + std::to_string(kind);
}

// A parser context whose heap holds the lexer's tokens.
struct Lexer {
  dbgvpctx pc{};
  Lexer() { dbgvpi_init(lt::ctx(), &pc, nullptr); }
  ~Lexer() { dbgvpc_cleanup(lt::ctx(), &pc); }
  // The lexer context is a member of the parser context, so this reference is good only as long as
  // the Lexer lives.
  dbgvlctx &lx() { return pc.lex_dbgvpctx; }

  void start(const char *text, uint32_t flags = 0, const dbgvlcbs *cbs = nullptr) {
    // Initialise first, then OR the flags in: a case adds to the state the init leaves and does
    // not replace it.
    dbgvli_init(lt::ctx(), &lx(), pc.pheap_dbgvpctx, text, cbs);
    lx().flags_dbgvlctx |= flags;
  }
  dbgvltok next() {
    // Zeroed because a request served from an unget leaves the record as it was; the caller then
    // sees kind 0 and a null text.
    dbgvltok t{};
    dbgvlgnt_get_nxt_token(lt::ctx(), &lx(), &t);
    return t;
  }
  // Tokens up to and including the first EOL_ or token 0, as "NAME:text".
  std::string run(const char *text, uint32_t flags = 0, const dbgvlcbs *cbs = nullptr) {
    start(text, flags, cbs);
    std::string out;
    // The bound ends the loop even if a lexer bug keeps it from reaching EOL_ or 0; the comparison
    // then fails instead of hanging.
    for (int i = 0; i < 64; i++) {
      dbgvltok t = next();
      // A token may carry no text, and a std::string must not be built from a null pointer.
      std::string txt = t.text_pztokn ? t.text_pztokn : "";
      if (txt == "\n") txt = "\\n";
      out += (out.empty() ? "" : " ") + name(t.kind_pztokn) + ":" + txt;
      if (t.kind_pztokn == 0 || t.kind_pztokn == EOL_) break;
    }
    return out;
  }
};

struct Case {
  const char *text;
  uint32_t flags;
  const char *tokens;
};

void runCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    // A new context for each row, so flags, buffer and pending ungets of one text cannot affect
    // the next.
    Lexer l;
    EXPECT_EQ(l.run(c.text, c.flags), c.tokens) << "text: " << c.text;
  }
}

// Numbers depend on what precedes them: after -i a whole list is NUMBER_, after -level just the
// first value is, so "3 4" gives NUMBER_:3 and STRING_:4, and a bare 12 is a STRING_. A ";" ends
// the statement as EOL_, and what follows it is not read.
TEST(LexStatement, Tokens) {
  // Rows ending in "0:" are refused texts, shown with what was read so far: a letter glued to a
  // closing quote, or a quote left open. An unquoted predicate keeps the blank before the next
  // option, hence two spaces before MODE_; a quoted one comes without its quotes. After "|" the
  // rest, blanks included, is one STRING_.
  runCases({
      {"SHOW incident", 0, "SHOW_:SHOW INCIDENT_:incident EOL_:\\n"},
      {"show INCIDENT", 0, "SHOW_:show INCIDENT_:INCIDENT EOL_:\\n"},
      {"set homepath diag/kalvo/x; show", 0, "SET_:set HOMEPATH_:homepath STRING_:diag/kalvo/x EOL_:\\n"},
      {"show incident -i 1,2", 0,
       "SHOW_:show INCIDENT_:incident INCIDENTID_:-i NUMBER_:1 NUMBER_:2 EOL_:\\n"},
      {"show incident -i 12 x -mode", 0,
       "SHOW_:show INCIDENT_:incident INCIDENTID_:-i NUMBER_:12 STRING_:x MODE_:-mode EOL_:\\n"},
      {"show tracemap -level 3 4", 0,
       "SHOW_:show TRACEMAP_:tracemap LEVEL_:-level NUMBER_:3 STRING_:4 EOL_:\\n"},
      {"x 12", 0, "STRING_:x STRING_:12 EOL_:\\n"},
      {"define a = (b) @ c", 0, "DEFINE_:define STRING_:a EQ_:= LEFTB_:( STRING_:b RIGHTB_:) AT_: STRING_:c EOL_:\\n"},
      {"echo 'it\\'s' \"two\"", 0, "ECHO_:echo STRLITERAL_:it's STRLITERAL_:two EOL_:\\n"},
      {"echo 'ab'c", 0, "ECHO_:echo 0:ab"},
      {"echo 'abc", 0, "ECHO_:echo 0:abc"},
      {"show alert | grep x  ;", 0, "SHOW_:show ALERT_:alert SHELLSEP_:| STRING_:grep x   EOL_:\\n"},
      {"show incident -p incident_id > 5 -mode detail", 0,
       "SHOW_:show INCIDENT_:incident PREDICATE_:-p STRLITERAL_:incident_id > 5  MODE_:-mode DETAIL_:detail EOL_:\\n"},
      {"show incident -p \"a = 1\"", 0, "SHOW_:show INCIDENT_:incident PREDICATE_:-p STRLITERAL_:a = 1 EOL_:\\n"},
      {"select f(a) from t where x like 1 and y = 2", 0,
       "SELECT_:select STRING_:f LEFTB_:( STRING_:a RIGHTB_:) FROM_:from STRING_:t WHERE_:where "
       "STRLITERAL_:x like 1 and y = 2 EOL_:\\n"},
      {"select f(a)", DBGVL_F_FUNCS, "SELECT_:select FUNC_:f LEFTB_:( STRING_:a RIGHTB_:) EOL_:\\n"},
      {"", 0, "EOL_:\\n"},
      {"   ", 0, "EOL_:\\n"},
      {"\n", 0, "EOL_:\\n"},
  });
}

TEST(LexPredicate, Tokens) {
  // In predicate text DBGVL_F_OPERAND says a value is expected, so a minus touching digits is a
  // sign ("-5" is SB8_), while in "a - 5" it is SUB_. A signed hex number and a minus followed by
  // a blank are refused.
  const uint32_t P = DBGVL_F_PRED;
  // run() puts a colon between name and text, so "BINDSTR_::12" is the text ":12" and "0::3" is
  // token 0 with the text ":3". A bind name made of digits must end there, which is why ":3x"
  // fails.
  runCases({
      {"< -5", P | DBGVL_F_OPERAND, "LESS_:< SB8_:-5 EOL_:\\n"},
      {"a - 5", P, "STRING_:a SUB_:- UB8_:5 EOL_:\\n"},
      {"0x1F 1.5 -1.5", P | DBGVL_F_AFTEROP, "UB8_:0x1F DOUBLE_:1.5 DOUBLE_:-1.5 EOL_:\\n"},
      {"1.2.3", P, "0:1.2"},
      {"0x1.5", P, "0:0x1"},
      {"-0x1", P | DBGVL_F_OPERAND, "0:-0"},
      {"- 1", P | DBGVL_F_OPERAND, "0:-"},
      {"count(*)", P, "FUNC_:count LEFTB_:( STRING_:* RIGHTB_:) EOL_:\\n"},
      {"x(+) = 1", P, "STRING_:x LEFTB_:( ADD_:+ RIGHTB_:) EQ_:= UB8_:1 EOL_:\\n"},
      {"a in (1, 'b')", P, "STRING_:a IN_:in LEFTB_:( UB8_:1 STRLITERAL_:b RIGHTB_:) EOL_:\\n"},
      {"a != 1 &= 2 |= 3 ~= 4", P,
       "STRING_:a NEQ_:!= UB8_:1 BITAND_:&= UB8_:2 BITOR_:|= UB8_:3 NOTBITAND_:~= UB8_:4 EOL_:\\n"},
      {"a <= 1 >= 2 > 3", P, "STRING_:a LE_:<= UB8_:1 GE_:>= UB8_:2 GREATER_:> UB8_:3 EOL_:\\n"},
      {"a ! 1", P, "STRING_:a 0:!"},
      {"a = :12 and b = :3x", P, "STRING_:a EQ_:= BINDSTR_::12 AND_:and STRING_:b EQ_:= 0::3"},
      {"t.a = \"x\"", P, "STRING_:t.a EQ_:= 0:\""},
      {"a is not null or b between 1 and 2", P,
       "STRING_:a IS_:is NOT_:not NULL_:null OR_:or STRING_:b BETWEEN_:between UB8_:1 AND_:and UB8_:2 EOL_:\\n"},
      {"a * 2 / 3 + 4", P, "STRING_:a MUL_:* UB8_:2 DIV_:/ UB8_:3 ADD_:+ UB8_:4 EOL_:\\n"},
  });
}

// The flag decides what a character means: "?" and "*" are ABREVIATE_ and PATHALL_ in a path but
// QMARK_ and SUBTREE_ in a display text. A bracketed predicate loses its brackets but keeps inner
// quotes, and "\]" stands for a plain "]" inside it.
TEST(LexPathAndDisplay, Tokens) {
  runCases({
      {"/dump['x']/record", DBGVL_F_PATH,
       "SEPERATOR_:/ DUMP_:dump STRLITERAL_:'x' SEPERATOR_:/ RECORD_:record EOL_:\\n"},
      {"/?/*/bdump/zrv", DBGVL_F_PATH,
       "SEPERATOR_:/ ABREVIATE_:? SEPERATOR_:/ PATHALL_:* SEPERATOR_:/ BDUMP_:bdump SEPERATOR_:/ ZRV_:zrv EOL_:\\n"},
      {"/section[a\\]b]x", DBGVL_F_PATH, "SEPERATOR_:/ SECTION_:section 0:a]b"},
      {"/9", DBGVL_F_PATH, "SEPERATOR_:/ 0:9"},
      {"/?/.", DBGVL_F_DISPLAY, "SEPERATOR_:/ QMARK_:? SEPERATOR_:/ DOT_:. EOL_:\\n"},
      {"../*", DBGVL_F_DISPLAY, "DOT_:. DOT_:. SEPERATOR_:/ SUBTREE_:* EOL_:\\n"},
      {"/x", DBGVL_F_DISPLAY, "SEPERATOR_:/ 0:x"},
  });
}

TEST(LexKeywords, AllKeywordsFoundInAnyCase) {
  ASSERT_EQ(dbgvpkeyl, 207u);
  std::set<std::string> seen;
  for (uint32_t i = 0; i < dbgvpkeyl; i++) {
    const lctb &row = dbgvpkeyt[i];
    if (i > 0) {
      // Strictly ascending byte order, so a new keyword must go in at its sorted place; options
      // come first because "-" sorts before "@" and the letters.
      EXPECT_LT(std::strcmp(dbgvpkeyt[i - 1].name_lctb, row.name_lctb), 0) << row.name_lctb;
    }
    EXPECT_TRUE(seen.insert(row.name_lctb).second);
    // The value is used below as an index into the terminal names after subtracting 256, so it has
    // to lie in the token range.
    EXPECT_GE(row.val_lctb, DBGVPT_FIRST);
    EXPECT_LE(row.val_lctb, DBGVPT_LAST);
    std::string lower = row.name_lctb;
    // The cast matters: tolower is undefined for a negative char.
    for (char &ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lctbval(dbgvpkeyt, dbgvpkeyl, row.name_lctb, 1), row.val_lctb) << row.name_lctb;
    EXPECT_EQ(lctbval(dbgvpkeyt, dbgvpkeyl, lower.c_str(), 1), row.val_lctb) << lower;
    // A keyword named after its terminal maps to it; the others are listed below.
    std::string term = dbgvpzptmdb[row.val_lctb - 256];
    // SELECT maps to SELECT_ and is done here; -P maps to PREDICATE_, so it needs the entry
    // "-P=PREDICATE_" in the list.
    if (term == std::string(row.name_lctb) + "_") continue;
    static const std::set<std::string> others = {
        "-AGE=AGE_", "-PATH=TRACEPATHOPT_", "-ALERT=ALERTOPT_", "-PLAIN=PLAIN_", "-ALL=ALLOPT_",
        "-PRODUCT=PRODUCT_", "-BASE=BASEOPT_", "-RESWEEP=RESWEEP_", "-CHECK=CHECKOPT_",
        "-RT=REVERSEORDER_", "-DIR=DIR_", "-SURROGATE=SURROGATE_", "-F=FOLLOW_", "-T=SORTBYTIME_",
        "-FILE=FILE_", "-TAIL=TAIL_", "-FORCE=FORCEOPT_", "-TDIFF=TDIFF_", "-HINT=HINT_",
        "-TERM=TERM_", "-HOMEPATH=HOMEPATHOPT_", "-TFULL=TFULL_", "-I=INCIDENTID_", "-TNONE=TNONE_",
        "-INSERT_INCIDENT=INSINCIDENT_", "-TYPE=TYPEOPT_", "-LAST=LASTOPT_", "-V=OUTPUT_",
        "-LEVEL=LEVEL_", "-XP=XPATH_", "-MODE=MODE_", "-XR=DISPLAY_", "-ORDERBY=ORDERBY_", "@=AT_",
        "-OVERWRITE=OVERWRITE_", "ADD=ZMWADD_", "-P=PREDICATE_", "HM_=HM_"};
    EXPECT_TRUE(others.count(std::string(row.name_lctb) + "=" + term)) << row.name_lctb << " " << term;
  }
  // Whole words must match, so a keyword with one letter more is not found; 0 means no keyword.
  EXPECT_EQ(lctbval(dbgvpkeyt, dbgvpkeyl, "incidentx", 1), 0);
  EXPECT_EQ(lctbval(dbgvpkeyt, dbgvpkeyl, "", 1), 0);
  EXPECT_STREQ(lctbnam(dbgvpkeyt, dbgvpkeyl, SELECT_), "SELECT");
  EXPECT_EQ(lctbnam(dbgvpkeyt, dbgvpkeyl, EOL_), nullptr);
  // The parser's keyword test answers as the table does, inside the token
  // range and outside it.
  for (int tok = DBGVPT_FIRST - 300; tok <= DBGVPT_LAST + 300; ++tok)
    EXPECT_EQ(dbgvpkr_key_read(nullptr, tok), lctbnam(dbgvpkeyt, dbgvpkeyl, tok) ? 1 : 0) << tok;
  // Fixed token numbers callers rely on.
  EXPECT_EQ(SET_, 259);
  EXPECT_EQ(STRING_, 330);
  EXPECT_EQ(LIKE_, 341);
  EXPECT_EQ(OR_, 351);
  EXPECT_EQ(BETWEEN_, 443);
  EXPECT_EQ(DEFAULT_, 499);
  // The operator test covers the run from LIKE_ (341) to OR_ (351) plus BETWEEN_ (443), which lies
  // apart, so renumbering the tokens would change its answers.
  for (int k = 0; k < 520; k++)
    EXPECT_EQ(dbgvlio_is_operator(k), (k >= 341 && k <= 351) || k == 443) << k;
}

// Runs f in an error frame; the error it raised, or 0.
template <class F>
int raised(F &&f) {
  lt::clearErrors();
  // Keeping the error in the handler lets the caller look at lt::top() after the frame has ended.
  return kge_protect(lt::gp(), f, [](int) { kgekeep(lt::gp()); });
}

TEST(LexLimits, StatementBufferAndWordLength) {
  {
    // A word of 4094 characters is read; one of 4095 is refused.
    Lexer l;
    std::string ok(4094, 'w');
    // The inner check is skipped if the lexer raises, so the outer comparison with 0 is what
    // proves that it ran.
    EXPECT_EQ(raised([&] { EXPECT_EQ(l.run(ok.c_str()), "STRING_:" + ok + " EOL_:\\n"); }), 0);
    std::string word(4095, 'w');
    EXPECT_EQ(raised([&] { l.run(word.c_str()); }), 48489);
    // The argument is the limit, not the length of the refused word.
    EXPECT_EQ(lt::top(), "48489(4096)");
  }
  {
    // Blanks fill the buffer: the 4097th consumed character is refused.
    Lexer l;
    std::string text(4096, ' ');
    text += "x";
    EXPECT_EQ(raised([&] { l.run(text.c_str()); }), 48428);
    EXPECT_EQ(lt::top(), "48428(4096)");
    // The refused character is not counted: the length stays at the 4096 that fit.
    EXPECT_EQ(l.lx().len_dbgvlctx, 4096u);
    std::string fits(4095, ' ');
    // The same Lexer serves again after the error because run() initialises it anew.
    EXPECT_EQ(raised([&] { EXPECT_EQ(l.run(fits.c_str()), "EOL_:\\n"); }), 0);
  }
  lt::clearErrors();
}

TEST(LexLimits, UngetAndNullArguments) {
  Lexer l;
  l.start("a b");
  for (int i = 0; i < DBGVL_MAXUNGET; i++) EXPECT_EQ(dbgvlugt_unget_token(lt::ctx(), &l.lx(), 7), 1);
  // A full unget count is reported by returning 0, whereas bad arguments, further down, raise an
  // error.
  EXPECT_EQ(dbgvlugt_unget_token(lt::ctx(), &l.lx(), 7), 0);
  // Each request takes one unget away and leaves the token as handed in.
  dbgvltok t{};
  t.kind_pztokn = 0;
  dbgvlgnt_get_nxt_token(lt::ctx(), &l.lx(), &t);
  EXPECT_EQ(t.kind_pztokn, 0);
  EXPECT_EQ(t.text_pztokn, nullptr);
  EXPECT_EQ(l.lx().nunget_dbgvlctx, uint32_t(DBGVL_MAXUNGET - 1));

  EXPECT_EQ(raised([&] { dbgvlugt_unget_token(lt::ctx(), &l.lx(), 0); }), 40419);
  // The number in parentheses is the position of the bad argument: the zero token is the third,
  // the null lexer the second, the null heap of dbgvli_init the third.
  EXPECT_EQ(lt::top(), "40419(3)");
  EXPECT_EQ(raised([&] { dbgvlugt_unget_token(lt::ctx(), nullptr, 1); }), 40419);
  EXPECT_EQ(lt::top(), "40419(2)");
  EXPECT_EQ(raised([&] { dbgvli_init(lt::ctx(), &l.lx(), nullptr, "x", nullptr); }), 40419);
  EXPECT_EQ(lt::top(), "40419(3)");
  lt::clearErrors();
}

TEST(LexConsume, RestOfStatementAndContinuedLines) {
  struct C {
    const char *text;
    int skip;              // tokens read first
    const char *buffer;    // the buffer afterwards, NUL shown as |
  } cases[] = {
      {"show x y; z", 1, "show x y;|"},
      {"show a\\\nb; c", 1, "show a\\\nb;|"},
      {"show a\\", 1, "show a\\\n|"},
      {"show", 2, "show|"},
  };
  // Consuming starts where the tokens read so far ended and stops after ";" or at the end of the
  // text. A backslash before a newline carries on to the next line; a backslash at the very end
  // gets a newline added. With skip 2 the EOL_ has already been read, and nothing more is added.
  for (const C &c : cases) {
    Lexer l;
    l.start(c.text);
    for (int i = 0; i < c.skip; i++) l.next();
    dbgvl_comsume_cmd(lt::ctx(), &l.lx());
    // Built with an explicit length, since the buffer's counted part includes the terminating NUL.
    std::string got(l.lx().buf_dbgvlctx, l.lx().len_dbgvlctx);
    for (char &ch : got)
      if (ch == '\0') ch = '|';
    EXPECT_EQ(got, c.buffer) << c.text;
  }
}

// Callbacks over a text with a substitution: a word starting with "~" is
// replaced by the value of its variable.
struct Tilde {
  static const char *text;
  // The callbacks get no user pointer, so the input position is static and every case has to set
  // it again.
  static int pos, saved;
  // Null signals the end of input, unlike the default reader, which keeps returning a pointer to
  // the NUL.
  static const char *gnc(dbgc *, int, dbgvlctx *) { return text[pos] ? &text[pos++] : nullptr; }
  static const char *peek(dbgc *, int, dbgvlctx *) { return text[pos] ? &text[pos] : nullptr; }
  static int trc(dbgc *, dbgvlctx *) { return text[pos] == '~'; }
  static int sstr(dbgc *, dbgvlctx *, char *word) {
    if (word[0] != '~') return 0;
    // The replacement overwrites the word in place and may be longer than it: "~v" has 2
    // characters, its value 15. The word's buffer must have room for that.
    std::strcpy(word, std::strcmp(word, "~v") == 0 ? "incident_id = 3" : "SHOW");
    return 1;
  }
  static void store(dbgc *, dbgvlctx *) { saved = pos; }
  static void restore(dbgc *, dbgvlctx *) { pos = saved; }
};
const char *Tilde::text;
int Tilde::pos, Tilde::saved;

TEST(LexCallbacks, SubstitutionAndEndOfInput) {
  const dbgvlcbs cbs = {Tilde::gnc, Tilde::peek, Tilde::trc, Tilde::sstr, Tilde::store, Tilde::restore};
  struct C {
    const char *text;
    const char *tokens;
  } cases[] = {
      // After -p a tilde word is read as a plain word, then substituted.
      {"show incident -p ~v\n", "SHOW_:show INCIDENT_:incident PREDICATE_:-p STRING_:incident_id = 3 EOL_:\\n"},
      // A substituted keyword becomes that keyword.
      {"~w incident;", "SHOW_:SHOW INCIDENT_:incident EOL_:\\n"},
      // The input ending inside a word drops it; after blanks it stops.
      {"show x", "SHOW_:show EOL_:\\n"},
      {"show  ", "SHOW_:show EOL_:\\n"},
      {"echo 'ab", "ECHO_:echo EOL_:\\n"},
  };
  for (const C &c : cases) {
    Tilde::text = c.text;
    Tilde::pos = Tilde::saved = 0;
    Lexer l;
    // With a null text the lexer reads through the callbacks.
    EXPECT_EQ(l.run(nullptr, 0, &cbs), c.tokens) << c.text;
  }
  // After the end only token 0 follows.
  Tilde::text = "x ";
  Tilde::pos = 0;
  Lexer l;
  l.run(nullptr, 0, &cbs);
  EXPECT_NE(l.lx().flags_dbgvlctx & (DBGVL_F_END | DBGVL_F_STOP), 0u);
  EXPECT_EQ(l.next().kind_pztokn, 0);
}

TEST(LexDefaults, ReaderStopsAtTheTerminator) {
  Lexer l;
  l.start("ab");
  dbgc *c = lt::ctx();
  EXPECT_EQ(*dbgvl_gnc(c, 0, &l.lx()), 'a');
  // Saves position 1, between "a" and "b"; the restore below returns there, so the peek sees "b"
  // again.
  dbgvl_store(c, &l.lx());
  EXPECT_EQ(*dbgvl_gnc(c, 0, &l.lx()), 'b');
  EXPECT_EQ(*dbgvl_gnc(c, 0, &l.lx()), '\0');
  EXPECT_EQ(*dbgvl_gnc(c, 0, &l.lx()), '\0');
  // Reading at the terminator does not advance, so after two such reads the position is still 2.
  EXPECT_EQ(l.lx().pos_dbgvlctx, 2);
  dbgvl_restore(c, &l.lx());
  EXPECT_EQ(*dbgvl_peek(c, 0, &l.lx()), 'b');
  EXPECT_EQ(l.lx().savepos_dbgvlctx, 0);
  EXPECT_EQ(dbgvl_trc(c, &l.lx()), 0);
  EXPECT_EQ(l.lx().line_dbgvlctx, 1u);
  EXPECT_EQ(l.lx().state_dbgvlctx, uint32_t(DBGVL_S_NORMAL));
  // The token record's fixed fields.
  dbgvltok t = l.next();
  EXPECT_STREQ(t.src_pztokn, "stdin");
  // The size counts the NUL: five letters of "stdin" plus one.
  EXPECT_EQ(t.srcsz_pztokn, 6u);
  EXPECT_EQ(t.line_pztokn, 1u);
}

}  // namespace
