// The parser driver: parse modes and their errors, the select statement's
// command block, trace path and display results, the canned predicate
// cache, and the context's life cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/home/dbgr.h"
#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"
#include "diag/language/dbgvpt.h"
#include "kernel/kgh.h"
#include "lang_env.h"

namespace {

// A parser context for the life of a test.
struct Parser {
  // The context is reused by all parses of a test, so pointers taken from its command block belong
  // to the latest parse. A node heap handed in must outlive this object; without one, null is
  // passed to the init.
  dbgvpctx pc{};
  kghds *nheap = nullptr;
  explicit Parser(kghds *node_heap = nullptr) : nheap(node_heap) { dbgvpi_init(lt::ctx(), &pc, nheap); }
  ~Parser() { dbgvpc_cleanup(lt::ctx(), &pc); }
  // The error the parse raised (0 when it succeeded); the stack is kept.
  int parse(const char *text, int mode) {
    lt::clearErrors();
    // An error leaves the frame before the inner check is evaluated, so that check covers the
    // return value of successful parses, and failures come back as the error number.
    return kge_protect(lt::gp(), [&] { EXPECT_EQ(dbgvpp_parse(lt::ctx(), &pc, text, nullptr, mode, 0), 1); },
                       [](int) { kgekeep(lt::gp()); });
  }
  dbgvpcmd &cmd() { return pc.cmd_dbgvpctx; }
  // The length is passed because the counted part of the buffer may hold a NUL.
  std::string buffer() { return std::string(pc.lex_dbgvpctx.buf_dbgvlctx, pc.lex_dbgvpctx.len_dbgvlctx); }
};

TEST(ParseModes, WrongKindsOfText) {
  // One parser runs all rows, the failing ones too, so each row also shows that a parse starts
  // clean after an error.
  Parser p;
  struct C {
    const char *text;
    int mode;
    const char *top;   // the error on top of the stack, "" for none
  } cases[] = {
      {"", DBGVP_MODE_STMT, ""},
      {"", DBGVP_MODE_PRED, "48427()"},
      {"a = 1", DBGVP_MODE_PRED, ""},
      {"f(a)", DBGVP_MODE_PRED, "48415(1)"},
      {"f(a)", DBGVP_MODE_FUNC, ""},
      {"a = 1", DBGVP_MODE_FUNC, "48415(1)"},
      {"/dump", DBGVP_MODE_PATH, ""},
      {"../*", DBGVP_MODE_DISPLAY, ""},
      {"select a from b", DBGVP_MODE_STMT, ""},
      {"select a from", DBGVP_MODE_STMT, "48415(select a from\n,14)"},
      {"frob incident", DBGVP_MODE_STMT, "48415(frob incident,13)"},
      {"show incident", DBGVP_MODE_STMT, ""},
  };
  // The mode decides what is acceptable: an empty text is a valid statement but no predicate, and
  // "f(a)" is a function but not a predicate. In the statement errors the second argument equals
  // the length of the quoted text: "select a from" has 13 characters and the NUL read at its end
  // makes 14, while "frob incident" fails at 13, before the NUL.
  for (const C &c : cases) {
    int err = p.parse(c.text, c.mode);
    EXPECT_EQ(err != 0, c.top[0] != 0) << c.text;
    std::string top = lt::top();
    for (char &ch : top)
      if (ch == '\0') ch = '\n';
    EXPECT_EQ(top, c.top) << c.text << " mode " << c.mode;
  }
  lt::clearErrors();
}

TEST(ParseModes, EmptyLineAndReset) {
  kgsmp *g = lt::gp();
  // The node heap is a subheap whose descriptor is itself allocated from the context's heap, so it
  // takes two steps to release: first the heap, then the descriptor.
  kghds *nodes = static_cast<kghds *>(kghalf(g, lt::ctx()->heap, KGH_DS_SIZE(1), 1, 0, "test node heap"));
  kghini(g, nodes, 4096, lt::ctx()->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "test nodes");
  {
    // The inner scope ends the parser before the node heap it uses is freed.
    Parser p(nodes);
    EXPECT_EQ(p.parse("a = 1 or b = 2", DBGVP_MODE_PRED), 0);
    // Kept across the later parses to show that a reset drops the context's pointer but not the
    // tree.
    dbgve_pred *first = p.pc.pred_dbgvpctx;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(p.parse("\n", DBGVP_MODE_STMT), 0);
    EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, 0);
    // The empty statement clears the result of the previous parse, so a caller cannot pick up a
    // stale predicate.
    EXPECT_EQ(p.pc.pred_dbgvpctx, nullptr);
    EXPECT_EQ(p.parse("select x from y", DBGVP_MODE_STMT), 0);
    EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, DBGVP_CMD_SELECT);
    // A failed parse leaves the command id unset and the statement read.
    EXPECT_NE(p.parse("select from x; more", DBGVP_MODE_STMT), 0);
    EXPECT_EQ(p.cmd().cmdid_dbgvpcmd, DBGVP_NOCMD);
    // The statement ended at ";": the rest stays unread.
    EXPECT_EQ(p.buffer(), "select from x;");
    // The statement is 14 characters long, so index 14 is the terminator right after the ";".
    EXPECT_EQ(p.pc.lex_dbgvpctx.buf_dbgvlctx[14], '\0');
    // The tree of the first parse lives in the node heap and is still readable.
    lt::Capture cap;
    dbgved_dump(lt::ctx(), first);
    // The dump is in postfix order: operands first, then their operator, with OR last as the root.
    EXPECT_EQ(lt::Capture::text(), "(a)(1) = (b)(2) =  OR \n");
  }
  kghfrh(g, nodes);
  kghfrf(g, lt::ctx()->heap, nodes, "test node heap");
  lt::clearErrors();
}

TEST(ParseModes, NullContextAndDeepNesting) {
  dbgc *c = lt::ctx();
  auto raised = [&](auto f) {
    lt::clearErrors();
    // The result joins the returned error and the top of the stack, so "48419 48419(2)" checks
    // both; the null context is the second argument of all four calls.
    int e = kge_protect(lt::gp(), f, [](int) { kgekeep(lt::gp()); });
    return std::to_string(e) + " " + lt::top();
  };
  EXPECT_EQ(raised([&] { dbgvpi_init(c, nullptr, nullptr); }), "48419 48419(2)");
  EXPECT_EQ(raised([&] { dbgvpp_parse(c, nullptr, "x", nullptr, 1, 0); }), "48419 48419(2)");
  EXPECT_EQ(raised([&] { dbgvprs_reset(c, nullptr, "x", nullptr); }), "48419 48419(2)");
  EXPECT_EQ(raised([&] { dbgvpc_cleanup(c, nullptr); }), "48419 48419(2)");
  lt::clearErrors();

  // Deep nesting grows the parser's stack many times over; the stack must
  // keep its entries across each growth.
  std::string text = std::string(60, '(') + "a = 1" + std::string(60, ')') + " and (b = (2 + (3)))";
  Parser p;
  ASSERT_EQ(p.parse(text.c_str(), DBGVP_MODE_PRED), 0) << lt::errors();
  lt::Capture cap;
  dbgved_dump(c, p.pc.pred_dbgvpctx);
  // Parentheses leave no mark in the tree; they show just in the order, where 2 + 3 is computed
  // before the comparison with b.
  EXPECT_EQ(lt::Capture::text(), "(a)(1) = (b)(2)(3) +  =  AND \n");
  // The trace flag only asks the runtime for its messages.
  EXPECT_EQ(kge_protect(lt::gp(), [&] { dbgvpp_parse(c, &p.pc, "a = 1", nullptr, DBGVP_MODE_PRED, 1); },
                        [](int) { kgekeep(lt::gp()); }),
            0);
}

TEST(ParseModes, TextsLongerThanTheBuffer) {
  Parser p;
  // Which limit is met first depends on what precedes the long word. After the 7 characters of
  // "select " the 4096-byte buffer is full at the word's 4089th character, before the word limit,
  // giving 48428. The 5000 x's start at position 0 and reach the word limit first, giving 48489.
  // The 70000 characters go past 65536, where a 16-bit position would wrap.
  struct C {
    std::string text;
    int err;
  } cases[] = {
      // A word longer than the buffer, read to its end afterwards (the
      // 16-bit read position must not wrap back to the start).
      {"select " + std::string(70000, 'a') + " from t", 48428},
      // Blanks past the statement buffer.
      {"select a from t" + std::string(70000, ' ') + "where 'x'", 48428},
      {std::string(5000, 'x') + ";", 48489},
  };
  for (const C &c : cases) {
    // A failure prints the size, as the text itself may be 70000 characters long.
    EXPECT_EQ(p.parse(c.text.c_str(), DBGVP_MODE_STMT), c.err) << c.text.size();
    EXPECT_EQ(lt::top(), std::to_string(c.err) + "(4096)");
    // What was read stays in the buffer, terminated.
    EXPECT_LE(p.pc.lex_dbgvpctx.len_dbgvlctx, uint32_t(DBGVL_BUFSZ));
    EXPECT_EQ(p.pc.lex_dbgvpctx.buf_dbgvlctx[DBGVL_BUFSZ - 1], '\0');
  }
  lt::clearErrors();
}

TEST(ParseSelect, CommandBlock) {
  Parser p;
  ASSERT_EQ(p.parse("select a, f(b, 'x') type from incident, problem where 'a = 1 and b = 2' "
                    "order by a, b dsc group by c having 'count > 1' -hint 'join_exists(asc)'",
                    DBGVP_MODE_STMT),
            0)
      << lt::errors();
  // A reference into the context: the parses further down overwrite what it shows.
  dbgvpcmd &c = p.cmd();
  EXPECT_EQ(c.cmdid_dbgvpcmd, DBGVP_CMD_SELECT);
  // Compared as a whole, so a bit too many fails as well. The relations and the hint set no bit
  // here and have to be recognised by their pointers.
  EXPECT_EQ(c.opt1_dbgvpcmd, uint32_t(DBGVP_O1_VERB | DBGVP_O1_FIELDS | DBGVP_O1_PRED | DBGVP_O1_ORDERBY |
                                      DBGVP_O1_GROUPBY | DBGVP_O1_HAVING));
  ASSERT_NE(c.fields_dbgvpcmd, nullptr);
  EXPECT_EQ(c.fields_dbgvpcmd->count_dbgvpfields, 3);
  EXPECT_STREQ(c.fields_dbgvpcmd->name_dbgvpfields[0], "a");
  // Names and functions are parallel arrays: a null function entry marks a plain field.
  EXPECT_EQ(c.fields_dbgvpcmd->func_dbgvpfields[0], nullptr);
  ASSERT_NE(c.fields_dbgvpcmd->func_dbgvpfields[1], nullptr);
  EXPECT_STREQ(c.fields_dbgvpcmd->func_dbgvpfields[1]->name_dbgve_elem, "f");
  // For a function element the value is its parameter list, here b and 'x'.
  auto *params = static_cast<dbgve_elist *>(c.fields_dbgvpcmd->func_dbgvpfields[1]->value_dbgve_elem);
  EXPECT_EQ(params->count_dbgve_elist, 2u);
  // A keyword stands as a name where a keyword cannot be.
  EXPECT_STREQ(c.fields_dbgvpcmd->name_dbgvpfields[2], "type");
  ASSERT_NE(c.rels_dbgvpcmd, nullptr);
  EXPECT_EQ(c.rels_dbgvpcmd->count_dbgvprels, 2);
  EXPECT_STREQ(c.rels_dbgvpcmd->name_dbgvprels[1], "problem");
  EXPECT_STREQ(c.pred_dbgvpcmd, "a = 1 and b = 2");
  EXPECT_STREQ(c.having_dbgvpcmd, "count > 1");
  EXPECT_STREQ(c.hint_dbgvpcmd, "join_exists(asc)");
  ASSERT_NE(c.orderby_dbgvpcmd, nullptr);
  EXPECT_EQ(c.orderby_dbgvpcmd->count_dbgvporderby, 2);
  // One flag serves the whole order by list; the "dsc" after b clears it.
  EXPECT_EQ(c.orderby_dbgvpcmd->asc_dbgvporderby, 0u);
  ASSERT_NE(c.groupby_dbgvpcmd, nullptr);
  EXPECT_EQ(c.groupby_dbgvpcmd->count_dbgvpgroupby, 1);

  // The least select: fields and relation, nothing else.
  ASSERT_EQ(p.parse("select a from t", DBGVP_MODE_STMT), 0);
  EXPECT_EQ(p.cmd().opt1_dbgvpcmd, uint32_t(DBGVP_O1_VERB | DBGVP_O1_FIELDS));
  // An absent clause leaves a null pointer, also when the previous statement in this context had
  // one.
  EXPECT_EQ(p.cmd().pred_dbgvpcmd, nullptr);
  ASSERT_EQ(p.parse("select a from t where x = 1 order by a asc", DBGVP_MODE_STMT), 0);
  // An unquoted predicate runs up to the next clause and keeps the blank in front of "order".
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "x = 1 ");
  EXPECT_EQ(p.cmd().orderby_dbgvpcmd->asc_dbgvporderby, 1u);
}

TEST(ParseSelect, RecordedErrors) {
  Parser p;
  std::string many = "select ";
  // One field more than the 64 allowed; the order by list below has 21 names against a limit of
  // 20.
  for (int i = 0; i < 65; i++) many += "f" + std::to_string(i) + " ";
  many += "from t";
  std::string order = "select a from t order by";
  for (int i = 0; i < 21; i++) order += " o" + std::to_string(i);
  struct C {
    std::string text;
    const char *recorded;
  } cases[] = {
      {"select a from t1 t2 t3", "48936(2)"},
      {"select a from t where 'x' where 'y'", "48801(WHERE)"},
      {"select a from t order by a order by b", "48801(ORDERBY)"},
      {"select a from t group by a group by b", "48801(GROUPBY)"},
      {"select a from t having 'x' having 'y'", "48801(HAVINGBY)"},
      {many, "48490(64)"},
      {order, "48413(20)"},
  };
  for (const C &c : cases) {
    EXPECT_NE(p.parse(c.text.c_str(), DBGVP_MODE_STMT), 0) << c.text;
    bool found = false;
    kgsmp *g = lt::gp();
    std::string all;
    // Entry 1 is the top of the stack; the walk ends at the first code of 0.
    for (int n = 1; kgegec(g, n); n++) {
      // The recorded error, with its argument, somewhere under the top.
      int32_t type = 0;
      uint64_t v = 0;
      const char *t = nullptr;
      std::string one = std::to_string(kgegec(g, n)) + "(";
      // An argument of type 1 is text, with its length in v and its characters in t; otherwise v
      // is the number itself. The limit error thus reads "48490(64)" and the repeated clause
      // "48801(WHERE)".
      if (kgegep(g, n, 1, &type, &v, &t)) one += type == 1 ? std::string(t, v) : std::to_string(v);
      one += ")";
      all += one + " ";
      found |= one == c.recorded;
    }
    EXPECT_TRUE(found) << c.text << ": " << all;
  }
  lt::clearErrors();
}

TEST(ParseSelect, ThroughTheExpressionFrontEnd) {
  dbgc *c = lt::ctx();
  dbgvpctx *pctx = nullptr;
  kghds *heap = nullptr;
  // The call hands out both the context and the heap, and the caller has to give both back to the
  // clean-up, which sets the two pointers to null.
  ASSERT_EQ(dbgveps_parse_select(c, "select decode(s, 0, 'a') from incident", &pctx, &heap), 1);
  ASSERT_NE(pctx, nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(pctx->cmd_dbgvpctx.cmdid_dbgvpcmd, DBGVP_CMD_SELECT);
  // A function in the field list still has its name in the name array.
  EXPECT_STREQ(pctx->cmd_dbgvpctx.fields_dbgvpcmd->name_dbgvpfields[0], "decode");
  EXPECT_EQ(dbgvecs_cleanup_select(c, &pctx, &heap), 1);
  EXPECT_EQ(pctx, nullptr);
  EXPECT_EQ(heap, nullptr);
  lt::clearErrors();
  // The failing call leaves the heap pointer null, so there is nothing for the caller to clean up.
  EXPECT_EQ(dbgveps_parse_select(c, "select from", &pctx, &heap), 0);
  EXPECT_EQ(kgegec(lt::gp(), 1), 48415);
  EXPECT_EQ(heap, nullptr);
  lt::clearErrors();
}

// Callbacks whose substitution test answers yes at a tilde.
struct Tilde {
  static const char *text;
  static int pos, saved;
  // At the end this returns a pointer to the NUL without advancing, so the statement ends
  // normally, as with a plain text.
  static const char *gnc(dbgc *, int, dbgvlctx *) { return text[pos] ? &text[pos++] : &text[pos]; }
  static const char *peek(dbgc *, int, dbgvlctx *) { return &text[pos]; }
  static int trc(dbgc *, dbgvlctx *) { return text[pos] == '~'; }
  static int sstr(dbgc *, dbgvlctx *, char *word) {
    if (word[0] != '~') return 0;
    // The value would be a valid predicate, but replacing a word does not turn it into a quoted
    // literal.
    std::strcpy(word, "x = 1");
    return 1;
  }
  static void store(dbgc *, dbgvlctx *) { saved = pos; }
  static void restore(dbgc *, dbgvlctx *) { pos = saved; }
};
const char *Tilde::text;
int Tilde::pos, Tilde::saved;

TEST(ParseSelect, PlainWordWhereAPredicateTextBelongs) {
  const dbgvlcbs cbs = {Tilde::gnc, Tilde::peek, Tilde::trc, Tilde::sstr, Tilde::store, Tilde::restore};
  Parser p;
  // Both clauses take a predicate text, so both must refuse a plain word.
  for (const char *text : {"select a from t where ~v", "select a from t having ~v"}) {
    Tilde::text = text;
    Tilde::pos = Tilde::saved = 0;
    // Needed in each round, because the whole error stack is compared below.
    lt::clearErrors();
    int err = kge_protect(lt::gp(), [&] { dbgvpp_parse(lt::ctx(), &p.pc, nullptr, &cbs, DBGVP_MODE_STMT, 0); },
                          [](int) { kgekeep(lt::gp()); });
    // The action stops the lexer, so the syntax error lies on top.
    EXPECT_EQ(err, 48415) << text;
    // Listed from the top: the syntax error 48415 lies above the 48421 recorded by the action.
    EXPECT_EQ(lt::errors(), "48415 48421") << text;
  }
  // Quoted, the same text is the predicate.
  Tilde::text = "select a from t where 'x = 1'";
  Tilde::pos = 0;
  lt::clearErrors();
  EXPECT_EQ(kge_protect(lt::gp(), [&] { dbgvpp_parse(lt::ctx(), &p.pc, nullptr, &cbs, DBGVP_MODE_STMT, 0); },
                        [](int) { kgekeep(lt::gp()); }),
            0);
  // No word starts with a tilde here, so the substitution callback has nothing to replace and the
  // literal arrives as written.
  EXPECT_STREQ(p.cmd().pred_dbgvpcmd, "x = 1");
  lt::clearErrors();
}

// Writes a path as [kind,type] or [kind,type,predicate] per node, then the node count, levels and
// bits. In the rows below a named node has kind 0, "?" kind 1 and "*" kind 2.
std::string pathText(const dbgvppathhd *h) {
  std::string s;
  for (dbgvpnode *n = dbgvp_path_first(h); n; n = dbgvp_path_next(h, n)) {
    s += "[" + std::to_string(n->kind_dbgvpnode) + "," + std::to_string(n->type_dbgvpnode);
    if (n->pred_dbgvpnode) s += "," + std::string(n->pred_dbgvpnode);
    s += "]";
  }
  return s + " n" + std::to_string(h->count_dbgvppathhd) + " l" + std::to_string(h->levels_dbgvppathhd) + " b" +
         std::to_string(h->bits_dbgvppathhd);
}

TEST(ParsePath, NodesAndSubPaths) {
  Parser p;
  // Levels count the steps between slashes, nodes count entries: "[x] [y]" puts two nodes on one
  // level, so that path has 4 nodes and 3 levels. From "bdump" below "dump" on, nodes go to a
  // separate sub-path, leaving one node in the main path. A lone "/" gives the same node type as
  // "zrv".
  struct C {
    const char *text;
    const char *path;
    const char *sub;
  } cases[] = {
      {"/dump/bdump/record", "[0,4] n1 l1 b2", "[0,5][0,1] n2 l1 b1"},
      {"/section['a']/?/*", "[0,3,'a'][1,0][2,0] n3 l2 b0", ""},
      {"/[x] [y]/zrv/freeform", "[0,10,x][0,1,y][0,10][0,2] n4 l3 b1", ""},
      {"/", "[0,10] n1 l1 b0", ""},
  };
  for (const C &c : cases) {
    ASSERT_EQ(p.parse(c.text, DBGVP_MODE_PATH), 0) << c.text << " " << lt::errors();
    ASSERT_NE(p.pc.path_dbgvpctx, nullptr);
    EXPECT_EQ(pathText(p.pc.path_dbgvpctx), c.path) << c.text;
    const dbgvppathhd *sub = p.pc.path_dbgvpctx->sub_dbgvppathhd;
    // A path without a sub-path has a null pointer there, written as an empty string.
    EXPECT_EQ(sub ? pathText(sub) : "", c.sub) << c.text;
  }
  struct E {
    const char *text;
    int err;
  } errs[] = {
      {"/record/record", 48443},
      {"/bdump/bdump", 48445},
      {"/dump/bdump/record/recordend", 48443},
  };
  for (const E &e : errs) {
    EXPECT_NE(p.parse(e.text, DBGVP_MODE_PATH), 0) << e.text;
    // The whole stack is searched because the specific error need not be on top.
    EXPECT_NE(lt::errors().find(std::to_string(e.err)), std::string::npos) << e.text << ": " << lt::errors();
  }
  lt::clearErrors();
}

TEST(ParseDisplay, DirectionStepsAndMode) {
  Parser p;
  struct C {
    const char *text;
    uint32_t dir, steps, mode;
  } cases[] = {
      {"/?/?/*", DBGVP_DISP_FWD, 2, DBGVP_DISP_SUBTREE},
      {"/?/.", DBGVP_DISP_FWD, 1, DBGVP_DISP_NODE},
      {"/?/", DBGVP_DISP_FWD, 1, DBGVP_DISP_NODE},
      {"/.", DBGVP_DISP_FWD, 0, DBGVP_DISP_NODE},
      {"/", DBGVP_DISP_FWD, 0, DBGVP_DISP_NODE},
      {"../../", DBGVP_DISP_BWD, 2, DBGVP_DISP_NODE},
      {"../*", DBGVP_DISP_BWD, 1, DBGVP_DISP_SUBTREE},
      {"*", DBGVP_DISP_BWD, 0, DBGVP_DISP_SUBTREE},
  };
  for (const C &c : cases) {
    ASSERT_EQ(p.parse(c.text, DBGVP_MODE_DISPLAY), 0) << c.text << " " << lt::errors();
    const dbgvpdisp *d = p.pc.disp_dbgvpctx;
    ASSERT_NE(d, nullptr) << c.text;
    EXPECT_EQ(d->dir_dbgvpdisp, c.dir) << c.text;
    EXPECT_EQ(d->steps_dbgvpdisp, c.steps) << c.text;
    EXPECT_EQ(d->mode_dbgvpdisp, c.mode) << c.text;
  }
  // A step needs its closing slash: "/?" and "../.." are refused, while "/?/" and "../../" are
  // accepted above.
  for (const char *bad : {"//", "/?", "../..", "/x", "/*/"})
    EXPECT_NE(p.parse(bad, DBGVP_MODE_DISPLAY), 0) << bad;
  // A second display mode is refused.
  ASSERT_EQ(p.parse("/?/*", DBGVP_MODE_DISPLAY), 0);
  lt::clearErrors();
  // Calls the parser's action directly on the context the parse has just filled, where a mode is
  // already set; it returns 0 and records 48444.
  EXPECT_EQ(dbgvp_proc_display_node(&p.pc, 0, DBGVP_DISP_NODE), 0);
  EXPECT_EQ(kgegec(lt::gp(), 1), 48444);
  lt::clearErrors();
}

TEST(ParseCanned, ParsedOnceAndCached) {
  dbgc *c = lt::ctx();
  dbgve_pred *a = nullptr, *b = nullptr;
  // A non-null dummy that is not dereferenced here; it makes the check for null below mean
  // something.
  kghds *heap = reinterpret_cast<kghds *>(0x1);   // the parse clears the slot
  // With id 9 and no text, the predicate text comes from the canned entry itself, as the stored
  // "f1 > f2" shows.
  ASSERT_EQ(dbgvepp_parse_pred(c, nullptr, &a, 9, &heap), 1) << lt::errors() << " " << lt::top();
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(a->predid_dbgve_pred, 9);
  EXPECT_STREQ(a->text_dbgve_pred, "f1 > f2");
  // The tree records its own heap while the caller's slot stays null; that is how the two owners
  // are kept apart.
  ASSERT_NE(a->heap_dbgve_pred, nullptr);
  ASSERT_EQ(dbgvepp_parse_pred(c, "ignored", &b, 9, &heap), 1);
  // The same pointer, not an equal tree: the second call finds the cached one and does not look at
  // its text argument.
  EXPECT_EQ(b, a);
  EXPECT_EQ(heap, nullptr);
  // The caller's clean-up frees nothing: the cache owns the tree.
  EXPECT_EQ(dbgvec_cleanup(c, b, &heap), 1);
  lt::Capture cap;
  // Dumped after the clean-up, so this fails if the clean-up had released the cached tree.
  dbgved_dump(c, a);
  EXPECT_EQ(lt::Capture::text(), "(f1)(f2) > \n");
  // The tree sits in the repository's metadata cache under its canned id.
  uintptr_t v = 0;
  int found = 0;
  int32_t id = 9;
  // The key is the id's four bytes, so it is passed by address and size; the cached value comes
  // back as an integer and has to be cast to compare it with the tree.
  ASSERT_EQ(dbgrfe_find_entry1(c, 1, &id, sizeof id, &v, 1, nullptr, &found), 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(reinterpret_cast<dbgve_pred *>(v), a);
}

}  // namespace
