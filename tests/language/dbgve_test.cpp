// Parsed expressions: predicate trees through their postfix dump, the
// limits of value lists and parameter lists, number literals, function
// texts, canned predicates and the clean-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/language/dbgve.h"
#include "diag/language/dbgvp.h"
#include "lang_env.h"

namespace {

// Parses a predicate and answers its dump, or "error <stack>" after a failure.
std::string dumpOf(const std::string &text) {
  dbgc *c = lt::ctx();
  lt::clearErrors();
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  if (dbgvepp_parse_pred(c, text.c_str(), &root, DBGVE_NOT_CANNED, &heap) != 1) {
    std::string e = "error " + lt::top();
    EXPECT_EQ(heap, nullptr) << "a failed parse frees its heap";
    lt::clearErrors();
    return e;
  }
  EXPECT_NE(heap, nullptr);
  EXPECT_EQ(root->predid_dbgve_pred, DBGVE_NOT_CANNED);
  EXPECT_EQ(root->text_dbgve_pred, nullptr);
  EXPECT_EQ(root->heap_dbgve_pred, nullptr);
  lt::Capture cap;
  dbgved_dump(c, root);
  std::string out = lt::Capture::text();
  EXPECT_EQ(dbgvec_cleanup(c, root, &heap), 1);
  EXPECT_EQ(heap, nullptr);
  return out;
}

TEST(ExprDump, PredicatesInPostfix) {
  struct C {
    const char *text;
    const char *dump;
  } cases[] = {
      {"a = 1 and b like 'x%'", "(a)(1) = (b)(x%)(like) AND \n"},
      {"a is not null", "(a)(is not null)\n"},
      {"a is null", "(a)(isnull)\n"},
      {"a not like 'b' or c notlike 'd'", "(a)(b)(notlike)(c)(d)(notlike) OR \n"},
      {"a < 1", "(a)(1) < \n"},
      {"a >= -2", "(a)(-2) >= \n"},
      {"a > 1.5", "(a)(1.500000) > \n"},
      {"a <= 0x10", "(a)(16) <= \n"},
      {"a != :1", "(a)(:1) != \n"},
      {"a &= 4 or a |= 8 or a ~= 2", "(a)(4) &= (a)(8) |= (a)(2) ~=  OR  OR \n"},
      {"a in (1, 'x', :2)", "(a)((1)(x)(:2)) in \n"},
      {"a not in :1", "(a)(:1) not in \n"},
      {"a between 1 and 2", "(a)(1)(2) between \n"},
      {"a not between b and c + 1", "(a)(b)(c)(1) +  not between \n"},
      {"f(a, 'x', 2) = b", "f((a)(x)(2))(b) = \n"},
      {"count(*) > 0", "count((*))(0) > \n"},
      {"x(+) = 1", "(x)(1) = \n"},
      {"type = 2 and time > 1", "(type)(2) = (time)(1) >  AND \n"},
      // Arithmetic: usual precedence, left to right.
      {"v = 10 - 4 - 3", "(v)(10)(4) - (3) -  = \n"},
      {"v = 1 * 2 + 3", "(v)(1)(2) * (3) +  = \n"},
      {"v = 1 + 2 * 3", "(v)(1)(2)(3) *  +  = \n"},
      {"v = 8 / (4 / 2)", "(v)(8)(4)(2) /  /  = \n"},
      {"v = b + c - 1", "(v)(b)(c) + (1) -  = \n"},
      {"v = :1 - 1 and w = f(x) - 2", "(v)(:1)(1) -  = (w)f((x))(2) -  =  AND \n"},
      // AND and OR share a precedence and group to the right.
      {"x = 1 or y = 2 and z = 3", "(x)(1) = (y)(2) = (z)(3) =  AND  OR \n"},
      {"a = 1 and b = 2 or c = 3", "(a)(1) = (b)(2) = (c)(3) =  OR  AND \n"},
      {"(a = 1 and b = 2) or c = 3", "(a)(1) = (b)(2) =  AND (c)(3) =  OR \n"},
  };
  for (const C &c : cases) EXPECT_EQ(dumpOf(c.text), c.dump) << c.text;
}

TEST(ExprDump, BadTexts) {
  struct C {
    const char *text;
    const char *error;
  } cases[] = {
      // A number literal that does not convert is an error, not 0.
      {"a = 99999999999999999999", "error 48415("},
      {"a = 12abc", "error 48415("},
      {"a =", "error 48415("},
      {"= 1", "error 48415("},
      {"frob incident", "error 48415("},
      {"show incident", "error 48427("},
      {"a = 1 b = 2", "error 48415("},
  };
  for (const C &c : cases) EXPECT_EQ(dumpOf(c.text).substr(0, std::strlen(c.error)), c.error) << c.text;
  // The recorded conversion error lies under the syntax error.
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  lt::clearErrors();
  EXPECT_EQ(dbgvepp_parse_pred(lt::ctx(), "a = 18446744073709551616", &root, DBGVE_NOT_CANNED, &heap), 0);
  EXPECT_NE(lt::errors().find("48438"), std::string::npos) << lt::errors();
  lt::clearErrors();
}

std::string repeat(const std::string &item, int n, const char *sep) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? sep : "") + item + std::to_string(i);
  return s;
}

TEST(ExprLimits, ValueListsAndParameters) {
  dbgc *c = lt::ctx();
  struct C {
    std::string text;
    int rc;
    const char *err;   // the recorded error, somewhere on the stack
  } cases[] = {
      {"a in (" + repeat("", 128, ", ") + ")", 1, ""},
      {"a in (" + repeat("", 129, ", ") + ")", 0, "48441(128)"},
      {"f(" + repeat("p", 32, ", ") + ") = 1", 1, ""},
      {"f(" + repeat("p", 33, ", ") + ") = 1", 0, "48441(32)"},
  };
  for (const C &k : cases) {
    lt::clearErrors();
    dbgve_pred *root = nullptr;
    kghds *heap = nullptr;
    EXPECT_EQ(dbgvepp_parse_pred(c, k.text.c_str(), &root, DBGVE_NOT_CANNED, &heap), k.rc) << k.text;
    if (k.rc) {
      auto *cmp = static_cast<dbgve_cmpexpr *>(root->node_dbgve_pred);
      const dbgve_elem *e = cmp->kind2_dbgve_cmpexpr == DBGVE_OPND_ELEM &&
                                    cmp->op_dbgve_cmpexpr == DBGVE_IN
                                ? static_cast<dbgve_elem *>(cmp->opnd2_dbgve_cmpexpr)
                                : cmp->field_dbgve_cmpexpr;
      auto *l = static_cast<dbgve_elist *>(e->value_dbgve_elem);
      EXPECT_EQ(l->count_dbgve_elist, cmp->op_dbgve_cmpexpr == DBGVE_IN ? 128u : 32u);
      dbgvec_cleanup(c, root, &heap);
    } else {
      kgsmp *g = lt::gp();
      bool found = false;
      for (int n = 1; kgegec(g, n); n++) found |= kgegec(g, n) == 48441;
      EXPECT_TRUE(found) << lt::errors();
      EXPECT_EQ(heap, nullptr);
    }
  }
  lt::clearErrors();
}

TEST(ExprTree, TwoInListsKeepTheirOwnValues) {
  dbgc *c = lt::ctx();
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  ASSERT_EQ(dbgvepp_parse_pred(c, "a in (1, 2) and b not in (3)", &root, DBGVE_NOT_CANNED, &heap), 1);
  ASSERT_EQ(root->kind_dbgve_pred, uint32_t(DBGVE_LOGICAL));
  auto *x = static_cast<dbgve_lexpr *>(root->node_dbgve_pred);
  EXPECT_EQ(x->op_dbgve_lexpr, uint32_t(DBGVE_AND));
  auto *l = static_cast<dbgve_cmpexpr *>(x->left_dbgve_lexpr);
  auto *r = static_cast<dbgve_cmpexpr *>(x->right_dbgve_lexpr);
  EXPECT_EQ(l->op_dbgve_cmpexpr, uint32_t(DBGVE_IN));
  EXPECT_EQ(r->op_dbgve_cmpexpr, uint32_t(DBGVE_NOTIN));
  auto list = [](dbgve_cmpexpr *cmp) {
    auto *e = static_cast<dbgve_elem *>(cmp->opnd2_dbgve_cmpexpr);
    EXPECT_EQ(e->kind_dbgve_elem, uint32_t(DBGVE_LIST));
    return static_cast<dbgve_elist *>(e->value_dbgve_elem);
  };
  EXPECT_EQ(list(l)->count_dbgve_elist, 2u);
  EXPECT_EQ(list(r)->count_dbgve_elist, 1u);
  EXPECT_NE(list(l), list(r));
  // Field, outer marker and literal layout.
  EXPECT_EQ(l->field_dbgve_cmpexpr->kind_dbgve_elem, uint32_t(DBGVE_FIELD));
  EXPECT_STREQ(l->field_dbgve_cmpexpr->name_dbgve_elem, "a");
  EXPECT_EQ(l->field_dbgve_cmpexpr->len_dbgve_elem, 1);
  dbgve_elem *one = list(l)->elem_dbgve_elist[0];
  EXPECT_EQ(one->kind_dbgve_elem, uint32_t(DBGVE_LITERAL));
  EXPECT_EQ(one->ltype_dbgve_elem, uint32_t(DBGVE_UB8));
  EXPECT_EQ(one->len_dbgve_elem, 8);
  EXPECT_EQ(dbgvec_cleanup(c, root, &heap), 1);

  ASSERT_EQ(dbgvepp_parse_pred(c, "x(+) = 'ab'", &root, DBGVE_NOT_CANNED, &heap), 1);
  auto *cmp = static_cast<dbgve_cmpexpr *>(root->node_dbgve_pred);
  EXPECT_EQ(cmp->field_dbgve_cmpexpr->outer_dbgve_elem, 1);
  auto *lit = static_cast<dbgve_elem *>(cmp->opnd2_dbgve_cmpexpr);
  EXPECT_EQ(lit->ltype_dbgve_elem, uint32_t(DBGVE_TEXT));
  EXPECT_EQ(lit->len_dbgve_elem, 2);
  EXPECT_STREQ(static_cast<char *>(lit->value_dbgve_elem), "ab");
  EXPECT_EQ(dbgvec_cleanup(c, root, &heap), 1);
  // A cleared slot is left alone.
  EXPECT_EQ(dbgvec_cleanup(c, root, &heap), 1);
  EXPECT_EQ(heap, nullptr);
}

TEST(ExprFunction, ParseAndClean) {
  dbgc *c = lt::ctx();
  dbgve_elem *e = nullptr;
  kghds *heap = nullptr;
  ASSERT_EQ(dbgvepf_parse_function(c, "decode(status, 0, 'empty', -1, 2.5, :3)", &e, &heap), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind_dbgve_elem, uint32_t(DBGVE_FUNC));
  EXPECT_STREQ(e->name_dbgve_elem, "decode");
  {
    lt::Capture cap;
    dbgved_dump_element(c, e);
    EXPECT_EQ(lt::Capture::text(), "decode((status)(0)(empty)(-1)(2.500000)(:3))");
  }
  EXPECT_EQ(dbgvecf_clean_function(c, e, &heap), 1);
  EXPECT_EQ(heap, nullptr);

  struct C {
    const char *text;
    const char *err;
  } bad[] = {
      {"a = 1", "48415"},
      {"f(a) = 1", "48415"},
      {"f(a", "48415"},
  };
  for (const C &b : bad) {
    lt::clearErrors();
    EXPECT_EQ(dbgvepf_parse_function(c, b.text, &e, &heap), 0) << b.text;
    EXPECT_EQ(std::to_string(kgegec(lt::gp(), 1)), b.err) << b.text;
    EXPECT_EQ(heap, nullptr);
  }
  lt::clearErrors();
  EXPECT_EQ(dbgvepf_parse_function(c, nullptr, &e, &heap), 0);
  EXPECT_NE(lt::top().find("dbgvepf_parse_function_2: illegal NULL string"), std::string::npos) << lt::top();
  lt::clearErrors();
  EXPECT_EQ(dbgvepf_parse_function(c, "f()", nullptr, &heap), 0);
  EXPECT_NE(lt::top().find("dbgvepf_parse_function_1"), std::string::npos) << lt::top();
  lt::clearErrors();
  EXPECT_EQ(dbgvepf_parse_function(nullptr, "f()", &e, &heap), 0);
}

TEST(ExprPredicate, NullArgumentsAndCannedTexts) {
  dbgc *c = lt::ctx();
  dbgve_pred *root = nullptr;
  kghds *heap = nullptr;
  lt::clearErrors();
  EXPECT_EQ(dbgvepp_parse_pred(c, "a = 1", nullptr, DBGVE_NOT_CANNED, &heap), 0);
  EXPECT_NE(lt::top().find("dbgvepp_parse_pred_1"), std::string::npos) << lt::top();
  lt::clearErrors();
  EXPECT_EQ(dbgvepp_parse_pred(c, nullptr, &root, DBGVE_NOT_CANNED, &heap), 0);
  EXPECT_NE(lt::top().find("dbgvepp_parse_pred_2: illegal NULL predicate"), std::string::npos);
  lt::clearErrors();
  for (int32_t bad : {10, -1, 0x7ffffffe}) {
    EXPECT_EQ(dbgvepp_parse_pred(c, nullptr, &root, bad, &heap), 0) << bad;
    EXPECT_NE(lt::top().find("dbgvegp_get_predstr_1"), std::string::npos) << lt::top();
    lt::clearErrors();
  }
  EXPECT_EQ(dbgvepp_parse_pred(nullptr, "a = 1", &root, DBGVE_NOT_CANNED, &heap), 0);
  // Every canned text parses, and the table ends with the empty row 10.
  for (int32_t id = 0; id < DBGVE_NCANNED; id++) {
    EXPECT_EQ(predtab[id].id, uint32_t(id));
    EXPECT_EQ(dbgvegp_get_predstr(c, id), predtab[id].text);
    EXPECT_NE(dumpOf(predtab[id].text).substr(0, 5), "error") << predtab[id].text;
  }
  EXPECT_EQ(predtab[10].id, 10u);
  EXPECT_STREQ(predtab[10].text, "");
  // The sweep listing restricts every pattern to the sweep directory.
  std::string five = dumpOf(predtab[5].text);
  EXPECT_EQ(five.rfind("(root_dir)logical_path((<HVD_HOME>/sweep)) = (logical_filename)", 0), 0u) << five;
  EXPECT_EQ(five.substr(five.size() - 10), " OR  AND \n") << five;
}

TEST(ExprIdent, VerifyIdentifier) {
  struct C {
    const char *text;
    int n;
    int want;
  } cases[] = {
      {"_a1", 3, 1}, {"1a", 2, -1}, {"a-b", 3, -1}, {"ab", 5, 1}, {nullptr, 3, -1},
      {"a", 0, 1},   {"a-", 1, -1}, {"ab-", 2, 1},  {"", 1, -1},
  };
  for (const C &c : cases) EXPECT_EQ(dbgvevi_verify_iden(c.text, c.n), c.want) << (c.text ? c.text : "null") << c.n;
}

}  // namespace
