// The expression evaluator: casts and bind lengths, the compile-time
// detail texts, NULL truth of the operators, IN, BETWEEN and bit tests,
// arithmetic, the built-in functions and aggregates, editing of compiled
// predicates, and random predicates against a reference evaluator.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmeint.h"
#include "diag/home/dbgrfr.h"
#include "diag/trace/dbgtb.h"
#include "language/lang_env.h"
#include "platform/nls/ldi.h"
#include "support/testutil.h"

namespace {

// Argument j of the n-th newest error as text ("" when absent).
std::string errArg(int n, int j) {
  int32_t type = 0;
  uint64_t v = 0;
  const char *t = nullptr;
  if (!kgegep(lt::gp(), n, j, &type, &v, &t)) return "";
  return type == 1 ? std::string(t, v) : std::to_string(v);
}
// The n-th newest error as "num(arg,arg)".
std::string err(int n) {
  int32_t e = kgegec(lt::gp(), n);
  if (!e) return "";
  std::string s = std::to_string(e) + "(";
  for (int j = 1;; ++j) {
    std::string a = errArg(n, j);
    int32_t type = 0;
    uint64_t v = 0;
    const char *t = nullptr;
    if (!kgegep(lt::gp(), n, j, &type, &v, &t)) break;
    s += (j > 1 ? "," : "") + a;
  }
  return s + ")";
}

// One row of every type the tests use, with its length words.
struct Row {
  uint64_t u8 = 0;
  int64_t s8 = 0;
  uint32_t u4 = 0;
  int32_t s4 = 0;
  uint64_t seq = 0;
  uint8_t bu8[8] = {};   // BO_UB8: big-endian
  uint8_t bs8[8] = {};
  uint8_t bs4[4] = {};
  char t[40] = {};
  char t2[40] = {};
  uint8_t d[7] = {};     // JDAT
  ldidate ts{};          // JTIM
  char flag = 'T';       // BOOL
  uint64_t rn = 0;       // row number
  uint32_t last = 0;     // a handle word read as a pseudo-field
  int16_t len[16] = {8, 8, 4, 4, 8, 8, 8, 4, 0, 0, 7, 20, 1, 8, 4};
};
enum { L_U8, L_S8, L_U4, L_S4, L_SEQ, L_BU8, L_BS8, L_BS4, L_T, L_T2, L_D, L_TS, L_FLAG, L_RN, L_LAST };

void setText(Row &r, const char *s, int which = L_T) {
  char *dst = which == L_T ? r.t : r.t2;
  memset(dst, 0, 40);
  memcpy(dst, s, strlen(s));
  r.len[which] = int16_t(strlen(s));
}
void setBE(uint8_t *dst, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) dst[i] = uint8_t(v);
}

void nameCb(dbgc *, const char *name, void *cbctx, void **data, int16_t **lenp, int16_t *width, uint32_t *type,
            uint32_t *flags, int16_t *fno) {
  Row &r = *static_cast<Row *>(cbctx);
  struct F {
    const char *n;
    void *p;
    int li;
    uint32_t type;
    int16_t w;
    uint32_t fl;
  } fields[] = {
      {"u8", &r.u8, L_U8, DBGRM_T_UB8, 8, 0},      {"s8", &r.s8, L_S8, DBGRM_T_SB8, 8, 0},
      {"u4", &r.u4, L_U4, DBGRM_T_UB4, 4, 0},      {"s4", &r.s4, L_S4, DBGRM_T_SB4, 4, 0},
      {"seq", &r.seq, L_SEQ, DBGRM_T_SEQ, 8, 0},   {"bu8", r.bu8, L_BU8, DBGRM_T_BO_UB8, 8, 0},
      {"bs8", r.bs8, L_BS8, DBGRM_T_BO_SB8, 8, 0}, {"bs4", r.bs4, L_BS4, DBGRM_T_BO_SB4, 4, 0},
      {"t", r.t, L_T, DBGRM_T_TEXT, 40, 0},        {"t2", r.t2, L_T2, DBGRM_T_TEXT, 40, 0},
      {"d", r.d, L_D, DBGRM_T_JDAT, 7, 0},         {"ts", &r.ts, L_TS, DBGRM_T_JTIM, 20, 0},
      {"flag", &r.flag, L_FLAG, DBGRM_T_BOOL, 1, 0}, {"rownum", &r.rn, L_RN, DBGRM_T_UB8, 8, DBGRME_EF_ROWNUM},
      {"last_recno", &r.last, L_LAST, DBGRM_T_UB4, 4, DBGRME_EF_REMAP | DBGRME_EF_CONST},
  };
  for (auto &f : fields) {
    if (strcmp(f.n, name) != 0) continue;
    *data = f.p;
    *lenp = &r.len[f.li];
    *width = f.w;
    *type = f.type;
    // A pseudo-field's flags replace the row flag, as the store's own
    // resolver sets them.
    if (f.fl & DBGRME_EF_REMAP)
      *flags = f.fl;
    else
      *flags |= f.fl;
    *fno = int16_t(f.li);
    return;
  }
  *flags |= DBGRME_EF_UNRES;
}

class Pred {
 public:
  explicit Pred(Row *row) : row_(row) {}
  ~Pred() {
    if (st_) dbgrme_delete_predicate(lt::ctx(), &st_);
  }
  void bind(void *v, uint32_t type, int16_t len, int16_t num) {
    ASSERT_EQ(dbgrme_bind(lt::ctx(), &st_, v, type, len, num), 1) << lt::errors();
  }
  // "" after a good compile, else the error stack newest first.
  std::string compile(const std::string &text) {
    lt::clearErrors();
    if (dbgrme_predicate(lt::ctx(), &st_, text.c_str(), nameCb, row_, DBGRME_CANNED_NONE) == 1) return "";
    std::string e = err(1) + " " + err(2);
    EXPECT_EQ(st_, nullptr) << "a failed compile frees the state";
    lt::clearErrors();
    return e;
  }
  // 1 or 0, or -1 after an error (kept in lastErr).
  int eval() {
    uint32_t r = 7;
    lt::clearErrors();
    if (dbgrme_eval(lt::ctx(), st_, &r) != 1) {
      lastErr = err(1);
      lt::clearErrors();
      return -1;
    }
    EXPECT_TRUE(r == 0 || r == 1);
    return int(r);
  }
  dbgrmepst *st() { return st_; }
  dbgrmepst *&slot() { return st_; }
  std::string lastErr;

 private:
  Row *row_;
  dbgrmepst *st_ = nullptr;
};

// Compiles and evaluates once; -1 for a compile error too.
int evalOn(Row &row, const std::string &text) {
  Pred p(&row);
  std::string e = p.compile(text);
  EXPECT_EQ(e, "") << text;
  if (!e.empty()) return -1;
  int r = p.eval();
  EXPECT_NE(r, -1) << text << " " << p.lastErr;
  return r;
}

// A cast check in its own frame: "" or the two errors.
std::string castCheck(uint32_t src, uint32_t tgt) {
  dbgc *c = lt::ctx();
  lt::clearErrors();
  int e = kge_protect(c->gp, [&] { dbgrme_check_cast(c, src, tgt); }, [&](int) { kgekeep(c->gp); });
  std::string s = e ? err(1) + " " + err(2) : "";
  lt::clearErrors();
  return s;
}

TEST(DbgrmeTypes, WidthsClassesAndConversions) {
  dbgc *c = lt::ctx();
  struct W {
    uint32_t type;
    int16_t width;
    uint32_t cls;
  } widths[] = {{0, 0, 0},   {1, 8, 6},  {2, 8, 6},   {3, 4, 6},  {4, 4, 6},    {5, 8, 6},   {6, 22, 6},
                {7, 7, 7},   {8, 20, 8}, {9, 4000, 9}, {13, 1, 13}, {15, 8, 6}, {16, 8, 6},  {17, 4, 6},
                {18, 4, 6},  {19, 8, 6}, {23, 20, 8}};
  for (auto &w : widths) {
    int16_t got = -1;
    dbgrme_sz(c, w.type, &got);
    EXPECT_EQ(got, w.width) << w.type;
    EXPECT_EQ(dbgrme_cast(w.type), w.cls) << w.type;
  }
  EXPECT_EQ(dbgrme_cast(11), 9u);
  EXPECT_EQ(dbgrme_cast(22), 9u);
  EXPECT_EQ(dbgrme_cast(14), 6u);
  for (uint32_t bad : {10u, 11u, 12u, 14u, 20u, 21u, 22u, 24u}) {
    lt::clearErrors();
    int16_t w = 0;
    EXPECT_NE(kge_protect(c->gp, [&] { dbgrme_sz(c, bad, &w); }, [&](int) { kgekeep(c->gp); }), 0) << bad;
    EXPECT_NE(lt::top().find("dbgrme_sz_1"), std::string::npos) << lt::top();
    lt::clearErrors();
  }

  struct C {
    uint32_t src, tgt;
    bool ok;
  } casts[] = {
      {1, 6, true},  {2, 16, true}, {14, 3, true}, {19, 1, true}, {7, 7, true},   {8, 8, true},  {23, 8, true},
      {9, 7, true},  {9, 8, true},  {9, 11, true}, {11, 9, true}, {22, 11, true}, {6, 0, true},  {13, 13, true},
      {1, 9, false}, {9, 6, false}, {7, 8, false}, {8, 7, false}, {11, 6, false}, {23, 9, false}, {6, 7, false},
  };
  for (auto &k : casts) {
    std::string e = castCheck(k.src, k.tgt);
    if (k.ok) {
      EXPECT_EQ(e, "") << k.src << "->" << k.tgt;
    } else {
      std::string want = "48230() 48249(" + std::to_string(k.src) + "," + std::to_string(k.tgt) + ",0,0)";
      EXPECT_EQ(e, want) << k.src << "->" << k.tgt;
    }
  }
  EXPECT_NE(castCheck(1, 10).find("dbgrme_check_cast_1"), std::string::npos);
  EXPECT_NE(castCheck(10, 6).find("dbgrme_check_cast_2"), std::string::npos);
}

TEST(DbgrmeTypes, BindLengths) {
  uint64_t scalar[128] = {};
  dbgrmevec textvec{2, DBGRM_T_TEXT, 0, 0, nullptr};
  dbgrmevent ents[2] = {{1, (void *)"a", 0}, {2, (void *)"bc", 0}};
  dbgrmevec textvecl{2, DBGRM_T_TEXT, 0, 0, ents};
  struct B {
    void *v;
    uint32_t type;
    int16_t len;
    const char *want;   // "" when accepted
  } cases[] = {
      {scalar, DBGRM_T_SB4, 8, "48201(5,4,8)"},
      {scalar, DBGRM_T_SB4, 4, ""},
      {scalar, DBGRM_T_UB8, 4, "48201(5,8,4)"},
      {scalar, DBGRM_T_DOUBLE, 4, ""},
      {scalar, DBGRM_T_DOUBLE, 8, "48201(5,4,8)"},
      {scalar, DBGRM_T_JNUM, 22, ""},
      {scalar, DBGRM_T_JDAT, 8, "48201(5,7,8)"},
      {scalar, DBGRM_T_JTIM, 20, ""},
      {scalar, DBGRM_T_BFILE, int16_t(sizeof(filehdl)), ""},
      {scalar, DBGRM_T_TEXT, 17, ""},
      {&textvec, DBGRME_T_VEC, 4, "48231() 48250(INLIST style binds don't support variable width types)"},
      {&textvecl, DBGRME_T_VECL, 99, ""},
      {scalar, DBGRM_T_BOOL, 1, "dbgre_bind_1"},
  };
  for (auto &k : cases) {
    dbgrmepst *st = nullptr;
    lt::clearErrors();
    int rc = dbgrme_bind(lt::ctx(), &st, k.v, k.type, k.len, 1);
    std::string got = rc ? "" : err(1) + (kgegec(lt::gp(), 2) ? " " + err(2) : "");
    if (std::string(k.want).find("dbgre_") == 0)
      EXPECT_NE(got.find(k.want), std::string::npos) << got;
    else
      EXPECT_EQ(got, k.want) << k.type << "/" << k.len;
    lt::clearErrors();
    ASSERT_NE(st, nullptr) << "the state was made before the check";
    if (rc) {
      dbgrmebind *b = dbgrme_find_bind(st->binds, 1);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->value, k.v);
    } else {
      EXPECT_EQ(st->binds, nullptr) << "a refused bind is not linked";
    }
    EXPECT_EQ(dbgrme_delete_predicate(lt::ctx(), &st), 1);
    EXPECT_EQ(st, nullptr);
  }
  // Null arguments.
  lt::clearErrors();
  EXPECT_EQ(dbgrme_bind(lt::ctx(), nullptr, scalar, 1, 8, 1), 0);
  EXPECT_EQ(err(1), "48200(1)");
  lt::clearErrors();
}

TEST(DbgrmeTypes, RepeatedBindNumberFindsTheFirst) {
  Row row;
  row.u8 = 5;
  Pred p(&row);
  uint64_t a = 5, b = 6;
  p.bind(&a, DBGRM_T_UB8, 8, 1);
  p.bind(&b, DBGRM_T_UB8, 8, 1);
  ASSERT_EQ(p.compile("u8 = :1"), "");
  EXPECT_EQ(p.eval(), 1);
  // The caller's value is read at each evaluation.
  a = 7;
  EXPECT_EQ(p.eval(), 0);
}

TEST(DbgrmeCompile, DetailTexts) {
  uint64_t one = 1;
  uint64_t ve[3] = {1, 2, 3}, ve2[2] = {1, 2};
  dbgrmevec v3{3, DBGRM_T_UB8, 0, 0, ve}, v3b{3, DBGRM_T_UB8, 0, 0, ve}, v2{2, DBGRM_T_UB8, 0, 0, ve2};
  int64_t sv[3] = {1, 2, 3};
  dbgrmevec vs{3, DBGRM_T_SB8, 0, 0, sv};
  struct B {
    void *v;
    uint32_t type;
    int16_t len;
    int16_t num;
  };
  struct C {
    const char *text;
    std::vector<B> binds;
    const char *want;
  } cases[] = {
      {"u8 in :1", {{&one, DBGRM_T_UB8, 8, 1}}, "48231() 48250(IN clauses requires an inlist style bind)"},
      {"u8 = :1", {{&v3, DBGRME_T_VEC, 8, 1}}, "48231() 48250(inlist style bind not allowed here)"},
      {"u8 = :9", {}, "48231() 48250(No such bind)"},
      {"u8 between 1 and 'x'", {}, "48231() 48250(BETWEEN clause inputs are of different types)"},
      {"u8 between :3 and 5", {}, "48231() 48250(BETWEEN clause specified a bind, but bind not found)"},
      {"u8 between toupper(t) and 5", {}, "48231() 48250(Functions not supported in this context)"},
      {"u8 between :1 and 5",
       {{&v3, DBGRME_T_VEC, 8, 1}},
       "48231() 48250(BETWEEN clause inputs are of different types or vector binds not same size)"},
      {"u8 between :1 and :2",
       {{&v3, DBGRME_T_VEC, 8, 1}, {&v2, DBGRME_T_VEC, 8, 2}},
       "48231() 48250(vector binds for between clause different sizes)"},
      {"u8 between :1 and :2",
       {{&v3, DBGRME_T_VEC, 8, 1}, {&vs, DBGRME_T_VEC, 8, 2}},
       "48231() 48250(BETWEEN clause inputs are of different types)"},
      {"rownum = 5", {}, "48231() 48250(Only < or <= allowed with ROWNUM)"},
      {"u8 < rownum", {}, "48231() 48250(ROWNUM not allowed here)"},
      {"t = 5", {}, "48230() 48249(1,9,0,0)"},
      {"u8 like 5", {}, "48230() 48249(6,6,0,7)"},
      {"t &= 'x'", {}, "48230() 48249(9,9,0,12)"},
      {"t = t2 + 1", {}, "48230() 48249(0,0,9,0)"},
      {"d = d * 2", {}, "48230() 48249(0,0,7,0)"},
      {"nosuch(u8) = 1", {}, "48260(nosuch) "},
      {"appfunc(u8) = 1", {}, "48260(appfunc) "},
      {"toupper(t, t2) = 'A'", {}, "48265(2,1) "},
      {"decode(u8, 1, 'a') = 'a'", {}, "48248(decode,0,0,3) "},
      {"decode(u8, 1, 'a', 2, 3, 'z') = 'a'", {}, "48248(decode,1,9,4) "},
      {"length(u8) = 1", {}, "48248(length,1,9,1) "},
      {"concat(t, u8) = 'a'", {}, "48248(concat,1,9,2) "},
      {"sum(s8) = 1", {}, "48248(sum,2,3,1) "},
      {"hms_dump(t, 8) = 'x'", {}, "48248(hms_dump,1,3,2) "},
      {"nvl(t, u8) = 'x'", {}, "48248(nvl,1,9,2) "},
  };
  for (auto &k : cases) {
    Row row;
    Pred p(&row);
    for (auto &b : k.binds) p.bind(b.v, b.type, b.len, b.num);
    EXPECT_EQ(p.compile(k.text), k.want) << k.text;
  }
  (void)v3b;
}

TEST(DbgrmeCompile, StateLifecycle) {
  dbgc *c = lt::ctx();
  Row row;
  // No condition (a state made by a bind): TRUE; a null state: TRUE.
  {
    Pred p(&row);
    uint64_t v = 0;
    p.bind(&v, DBGRM_T_UB8, 8, 1);
    EXPECT_EQ(p.st()->root, nullptr);
    EXPECT_EQ(p.eval(), 1);
    uint32_t r = 0;
    EXPECT_EQ(dbgrme_eval(c, nullptr, &r), 1);
    EXPECT_EQ(r, 1u);
  }
  // Magic checks and null pointers.
  lt::clearErrors();
  EXPECT_EQ(dbgrme_predicate(c, nullptr, "u8 = 1", nameCb, &row, DBGRME_CANNED_NONE), 0);
  EXPECT_EQ(err(1), "48200(2)");
  lt::clearErrors();
  EXPECT_EQ(dbgrme_delete_predicate(c, nullptr), 0);
  EXPECT_EQ(err(1), "48200(2)");
  lt::clearErrors();
  dbgrmepst *none = nullptr;
  EXPECT_EQ(dbgrme_delete_predicate(c, &none), 1);
  {
    Pred p(&row);
    ASSERT_EQ(p.compile("u8 = 1"), "");
    p.st()->magic = 0x1234;
    EXPECT_EQ(p.eval(), -1);
    EXPECT_EQ(p.lastErr, "48239(2,4660)");
    lt::clearErrors();
    dbgrmepst *s = p.st();
    EXPECT_EQ(dbgrme_delete_predicate(c, &p.slot()), 0);
    EXPECT_EQ(err(1), "48239(3,4660)");
    lt::clearErrors();
    EXPECT_EQ(p.slot(), nullptr) << "the pointer is cleared after the error too";
    // Free what the damaged state held.
    s->magic = DBGRME_MAGIC;
    dbgrme_delete_predicate(c, &s);
  }
  // Compiled again, the state answers for the new text.
  {
    row.u8 = 3;
    Pred p(&row);
    ASSERT_EQ(p.compile("u8 = 4"), "");
    EXPECT_EQ(p.eval(), 0);
    ASSERT_EQ(p.compile("u8 = 3"), "");
    EXPECT_EQ(p.eval(), 1);
  }
  // A canned predicate with its bind.
  {
    uint64_t id = 42;
    row.u8 = 42;
    Pred p(&row);
    p.bind(&id, DBGRM_T_UB8, 8, 1);
    lt::clearErrors();
    // Canned 8 is "hvdid = :1": the name is unknown here, so no row matches.
    ASSERT_EQ(dbgrme_predicate(c, &p.slot(), nullptr, nameCb, &row, 8), 1) << lt::errors();
    EXPECT_EQ(p.eval(), 0);
  }
}

// The context keeps the parse trees of predicate texts: states compiled
// from one text share its tree, each with its own fields; a tree is let go
// only when no state holds it, and a text no slot can take is parsed for
// its state alone.
TEST(DbgrmeCompile, KeptParseTreesServeEveryStateOfTheirText) {
  dbgc *c = lt::ctx();
  auto counts = [c] {
    uint64_t h = 0, p = 0;
    dbgrme::parse_counts(c, &h, &p);
    return std::pair<uint64_t, uint64_t>(h, p);
  };
  // Texts no other test compiles, so that each starts unkept.
  auto text = [](int i) { return "u8 = " + std::to_string(i) + " and u4 != 424242"; };
  Row a, b;
  a.u8 = 5;
  b.u8 = 6;
  auto before = counts();
  auto pa = std::make_unique<Pred>(&a);
  Pred pb(&b);
  ASSERT_EQ(pa->compile(text(5)), "");
  ASSERT_EQ(pb.compile(text(5)), "");
  EXPECT_EQ(counts(), std::make_pair(before.first + 1, before.second + 1));
  EXPECT_EQ(pa->eval(), 1);
  EXPECT_EQ(pb.eval(), 0);
  // The other state's going leaves the shared tree whole.
  pa.reset();
  b.u8 = 5;
  EXPECT_EQ(pb.eval(), 1);

  // More texts held at once than there are slots: each state answers for
  // its own text; the texts parsed while every slot was held were not kept.
  Row r;
  r.u8 = 7;
  constexpr int kHeld = 24;
  std::vector<std::unique_ptr<Pred>> held;
  before = counts();
  for (int i = 100; i < 100 + kHeld; ++i) {
    held.push_back(std::make_unique<Pred>(&r));
    ASSERT_EQ(held.back()->compile(text(i)), "");
  }
  EXPECT_EQ(counts().second, before.second + kHeld);
  for (int i = 0; i < kHeld; ++i) {
    r.u8 = uint64_t(100 + i);
    for (int j = 0; j < kHeld; ++j) EXPECT_EQ(held[size_t(j)]->eval(), i == j ? 1 : 0) << i << " " << j;
  }
  held.clear();
  before = counts();
  Pred again(&r);
  ASSERT_EQ(again.compile(text(100 + kHeld - 1)), "");
  EXPECT_EQ(counts().second, before.second + 1) << "parsed when every slot was held: not kept";
  ASSERT_EQ(again.compile(text(101)), "");
  EXPECT_EQ(counts().first, before.first + 1) << "kept while held, and nothing needed its slot since";
  // A state compiled again lets go of its old tree: new texts may take
  // every slot but the one of the text it holds now.
  for (int i = 200; i < 240; ++i) {
    Pred p(&r);
    ASSERT_EQ(p.compile(text(i)), "");
  }
  r.u8 = 101;
  EXPECT_EQ(again.eval(), 1);
  before = counts();
  Pred other(&r);
  ASSERT_EQ(other.compile(text(101)), "");
  EXPECT_EQ(counts().first, before.first + 1);
  ASSERT_EQ(other.compile(text(102)), "");
  EXPECT_EQ(counts().second, before.second + 1) << "let go and taken by the later texts";

  // A text that does not parse is never kept: it fails every time.
  for (int i = 0; i < 2; ++i) {
    Pred bad(&r);
    EXPECT_NE(bad.compile("u8 = = 424242"), "");
  }
}

TEST(DbgrmeEval, NullTruthOfEveryOperator) {
  // u8 is NULL (length 0): every comparison on it is the NULL result, and
  // the negated operators keep it; is null / is not null never do.
  struct C {
    const char *text;
    int want;
  } cases[] = {
      {"u8 < 5", 0},        {"u8 >= 5", 0},          {"u8 > 5", 0},          {"u8 <= 5", 0},
      {"u8 = 5", 0},        {"u8 != 5", 0},          {"t like 'a%'", 0},      {"t notlike 'a%'", 0},
      {"u8 is null", 1},    {"u8 is not null", 0},   {"u8 in (1, 2)", 0},     {"u8 &= 1", 0},
      {"u8 |= 1", 0},    {"u8 not in (1, 2)", 0}, {"u8 between 1 and 9", 0}, {"u8 not between 1 and 9", 0},
      {"u8 ~= 1", 0}, {"u8 != 5 or u8 is null", 1}, {"u8 = 5 or u8 != 5", 0},
      {"nosuchfield = 1", 0}, {"nosuchfield != 1", 0}, {"nosuchfield is null", 1},
  };
  for (auto &k : cases) {
    Row row;
    row.len[L_U8] = 0;
    row.len[L_T] = 0;
    Pred p(&row);
    ASSERT_EQ(p.compile(k.text), "") << k.text;
    EXPECT_EQ(p.eval(), k.want) << k.text;
    dbgrmecmp *c = p.st()->root->lcmp;
    if (c && c->op != DBGVE_ISNULL && c->op != DBGVE_ISNOTNULL) {
      EXPECT_TRUE(c->res->flags & DBGRME_EF_NULL) << k.text;
      EXPECT_EQ(c->res->len, 0) << k.text;
    }
  }
}

TEST(DbgrmeEval, ComparisonsWithNegativesAndTypes) {
  Row row;
  row.u8 = 7;
  row.s8 = -1;
  row.u4 = 3;
  row.s4 = -300;
  row.seq = 12;
  setBE(row.bu8, 0x0102030405060708ull, 8);
  setBE(row.bs8, uint64_t(-1), 8);
  setBE(row.bs4, uint32_t(-5), 4);
  setText(row, "ABC");
  setText(row, "abd", L_T2);
  struct C {
    const char *text;
    int want;
  } cases[] = {
      {"s8 < 1", 1},      {"s8 > -2", 1},      {"s8 = -1", 1},         {"s8 != -1", 0},       {"s8 < -1", 0},
      {"s8 <= -1", 1},    {"s8 >= 0", 0},      {"s4 < -299", 1},       {"s4 > -301", 1},      {"s4 = -300", 1},
      {"u8 > -1", 1},     {"u8 = 7", 1},       {"u8 = 7.0", 1},        {"u8 < 7.5", 1},       {"u4 >= 3", 1},
      {"seq between 12 and 12", 1},            {"s8 between 0 - 2 and 0", 1}, {"s8 not between 0 - 2 and 0", 0},
      {"u8 in (1, 7, 9)", 1}, {"s8 not in (1, 2)", 1}, {"u8 = u4 + 4", 1},
      {"u8 = u4 * 2 + 1", 1}, {"s8 = 0 - 1", 1}, {"u8 = 21 / u4", 1},
      // byte-ordered fields compare raw with native values, signed ones by sign
      {"bu8 = 72623859790382856", 1},          {"bu8 > 72623859790382855", 1},
      {"bs8 = -1", 1},    {"bs8 < 1", 1},      {"bs8 > -2", 1},        {"bs8 > 1", 0},        {"bs4 < -4", 1},
      {"bs4 < 1", 1},     {"bs4 between 0 - 6 and 0 - 5", 1},
      {"bs4 = -5", 1},    {"bs4 > -6", 1},     {"bs4 >= -4", 0},       {"bs8 <= -1", 1},      {"bs8 != -1", 0},
      {"bu8 < 72623859790382857", 1},          {"bu8 != 72623859790382856", 0},
      // texts order without regard to case
      {"t = 'abc'", 1},   {"t < t2", 1},       {"t like 'A%'", 1},     {"t like 'a%'", 0},    {"t notlike 'x%'", 1},
      {"t in ('x', 'aBc')", 1}, {"t between 'abb' and 'abd'", 1},
      {"u8 &= 6", 1}, {"u8 &= 8", 0},  {"u8 ~= 8", 1}, {"u8 |= 0", 1},
  };
  for (auto &k : cases) EXPECT_EQ(evalOn(row, k.text), k.want) << k.text;
}

// Byte-ordered fields against binds of their native form, the shape of a
// keyed lookup: every operator orders as the numbers do, at the ends of
// each range and across the sign and byte boundaries, and a NULL field
// compares as nothing.
// Whether comparison op (0 <, 1 >, 2 <=, 3 >=, 4 =, 5 !=) holds for an
// order ord of its left side against its right.
bool opHolds(int op, int ord) {
  switch (op) {
    case 0: return ord < 0;
    case 1: return ord > 0;
    case 2: return ord <= 0;
    case 3: return ord >= 0;
    case 4: return ord == 0;
    default: return ord != 0;
  }
}

TEST(DbgrmeEval, ByteOrderedFieldsAgainstNativeBinds) {
  const char *ops[] = {"<", ">", "<=", ">=", "=", "!="};
  struct Kind {
    const char *field;
    int li, width;
    uint32_t bindType;
    std::vector<int64_t> values;   // as the field's type reads them
    bool sign;
  } kinds[] = {
      {"bu8", L_BU8, 8, DBGRM_T_UB8, {0, 1, 0xFF, 0x100, int64_t(uint64_t(1) << 63), -1}, false},
      {"bs8", L_BS8, 8, DBGRM_T_SB8, {INT64_MIN, -256, -1, 0, 1, 255, INT64_MAX}, true},
      {"bs4", L_BS4, 4, DBGRM_T_SB4, {INT32_MIN, -256, -1, 0, 1, 255, INT32_MAX}, true},
  };
  for (auto &k : kinds)
    for (int op = 0; op < 6; ++op) {
      Row row;
      Pred p(&row);
      std::string text = std::string(k.field) + " " + ops[op] + " :1";
      int64_t b8 = 0;
      int32_t b4 = 0;
      ASSERT_NO_FATAL_FAILURE(p.bind(k.width == 8 ? static_cast<void *>(&b8) : &b4, k.bindType, int16_t(k.width), 1));
      ASSERT_EQ(p.compile(text), "") << text;
      uint8_t *dst = k.li == L_BU8 ? row.bu8 : k.li == L_BS8 ? row.bs8 : row.bs4;
      for (int64_t fv : k.values)
        for (int64_t bv : k.values) {
          setBE(dst, uint64_t(fv), k.width);
          row.len[k.li] = int16_t(k.width);
          b8 = bv;
          b4 = int32_t(bv);
          int ord = k.sign ? (fv < bv ? -1 : fv > bv) : (uint64_t(fv) < uint64_t(bv) ? -1 : uint64_t(fv) > uint64_t(bv));
          ASSERT_EQ(p.eval(), opHolds(op, ord) ? 1 : 0) << text << " field " << fv << " bind " << bv;
          row.len[k.li] = 0;
          ASSERT_EQ(p.eval(), 0) << text << " NULL field, bind " << bv;
        }
    }
}

// A pseudo-field is a constant of the scan, but its word may change after
// the first evaluation (LAST_RECNO is set once the row source has found
// the end of its data): every evaluation reads it again, also deeper in
// an expression.
TEST(DbgrmeEval, PseudoFieldsAreReadAtEveryEvaluation) {
  Row row;
  row.u4 = 95;
  for (const char *text : {"u4 >= last_recno - 10", "u4 >= last_recno - 5 - 5"}) {
    Pred p(&row);
    ASSERT_EQ(p.compile(text), "") << text;
    // The key choice evaluates the constant sides first.
    row.last = 0x7FFFFFFF;
    ASSERT_EQ(dbgrme_const(lt::ctx(), p.st(), [](dbgc *, void *, dbgrmecmp *) {}, nullptr, 0), 1);
    row.last = 100;
    EXPECT_EQ(p.eval(), 1) << text;
    row.last = 200;
    EXPECT_EQ(p.eval(), 0) << text;
    row.last = 105;
    EXPECT_EQ(p.eval(), 1) << text;
  }
}

TEST(DbgrmeEval, BitTests) {
  struct C {
    uint64_t v;
    const char *text;
    int want;
  } cases[] = {
      {6, "u8 &= 1", 0},  {6, "u8 &= 2", 1},  {0, "u8 |= 0", 0},   {0, "u8 |= 1", 1},
      {6, "u8 ~= 1", 1}, {6, "u8 ~= 2", 0},
      {0x8000000000000001ull, "u8 &= 1", 1}, {0x8000000000000000ull, "u8 &= 1", 0},
      {0x8000000000000000ull, "u8 &= 0x8000000000000000", 1},
  };
  for (auto &k : cases) {
    Row row;
    row.u8 = k.v;
    EXPECT_EQ(evalOn(row, k.text), k.want) << k.v << " " << k.text;
  }
}

TEST(DbgrmeEval, DatesAndTimestamps) {
  Row row;
  ASSERT_EQ(LdiDateConstructN(&row.ts, 2024, 3, 1, 10, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  size_t n = 0;
  ldidate dd;
  ASSERT_EQ(LdiDateConstructN(&dd, 2024, 3, 1, 0, 0, 0, 0, nullptr, LDI_DATE), 0);
  ASSERT_EQ(LdiDateToArray(&dd, row.d, 7, 0, 0, &n, 0), 0);
  struct C {
    const char *text;
    int want;
  } cases[] = {
      {"ts = '2024-03-01 10:00:00.000000 +00:00'", 1},
      {"ts < '2024-03-01 10:00:00.000001 +00:00'", 1},
      {"ts > '2024-02-29 10:00:00.000000 +00:00'", 1},
      {"ts < ts + 1", 1},
      {"ts > ts - 0.5", 1},
      {"ts = ts + 0", 1},
      {"d = '01-MAR-24 00:00:00'", 1},
      {"d > '29-FEB-24 00:00:00'", 1},
      {"d < d + 1", 1},
      {"d = d - 0", 1},
  };
  for (auto &k : cases) EXPECT_EQ(evalOn(row, k.text), k.want) << k.text;
  // The values the arithmetic computed.
  {
    Pred p(&row);
    ASSERT_EQ(p.compile("d < d + 2"), "");
    EXPECT_EQ(p.eval(), 1);
    dbgrmeelem *r = p.st()->root->lcmp->right->res;
    ASSERT_EQ(r->len, 7);
    ldidate out;
    ASSERT_EQ(LdiDateFromArray(static_cast<uint8_t *>(r->data), LDI_DATE, 0, 0, &out, 0), 0);
    EXPECT_EQ(out.month, 3);
    EXPECT_EQ(out.day, 3);
  }
  {
    Pred p(&row);
    ASSERT_EQ(p.compile("ts > ts - 1.5"), "");
    EXPECT_EQ(p.eval(), 1);
    dbgrmeelem *r = p.st()->root->lcmp->right->res;
    ASSERT_EQ(r->len, 20);
    ldidate out;
    memcpy(&out, r->data, sizeof out);
    EXPECT_EQ(out.month, 2);
    EXPECT_EQ(out.day, 28);
    EXPECT_EQ(out.hour, 22);
  }
  Pred p(&row);
  ASSERT_EQ(p.compile("ts = 'not a time'"), "");
  EXPECT_EQ(p.eval(), -1);
  EXPECT_EQ(p.lastErr.substr(0, 6), "48247(");
}

// A JDAT has no zone: a date plus a number of days is calendar arithmetic,
// the same under every process zone, and equal to the count of seconds
// added to the wall clock.
TEST(DbgrmeEval, DateArithmeticIsTheSameInEveryZone) {
  std::mt19937_64 rng(64);
  struct Pick { int y, mo, d, h, mi, s; std::string days; };
  std::vector<Pick> picks = {
      {2020, 3, 7, 12, 0, 0, "1"},   {2020, 3, 8, 2, 30, 0, "0"},  {2020, 11, 1, 1, 30, 0, "0.25"},
      {1880, 6, 1, 12, 0, 0, "0"},   {1903, 2, 3, 23, 59, 59, "0"}, {1981, 3, 1, 0, 10, 0, "-0.5"},
      {1883, 11, 18, 11, 59, 0, "0.000694444444"}, {1999, 12, 31, 23, 59, 59, "0.000011574074"},
  };
  const char *fracs[] = {"", ".5", ".25", ".125", ".0001", ".999988425925"};
  for (int i = 0; i < 60; ++i) {
    Pick p{int(rng() % 9000) + 1000 - (i % 7 == 0 ? 4000 : 0), int(rng() % 12) + 1, int(rng() % 28) + 1,
           int(rng() % 24), int(rng() % 60), int(rng() % 60), ""};
    int64_t whole = int64_t(rng() % 4000) - 2000;
    p.days = std::to_string(whole) + fracs[rng() % 6];
    picks.push_back(p);
  }
  const char *zones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};
  auto sum = [](const Pick &p, bool add) {
    Row row;
    ldidate dd;
    size_t n = 0;
    EXPECT_EQ(LdiDateConstructN(&dd, p.y, p.mo, p.d, p.h, p.mi, p.s, 0, nullptr, LDI_DATE), 0);
    EXPECT_EQ(LdiDateToArray(&dd, row.d, 7, 0, 0, &n, 0), 0);
    Pred pr(&row);
    // The grammar has no unary minus: a negative count flips the operator.
    bool neg = p.days[0] == '-';
    std::string text = std::string("d = d ") + (add != neg ? "+ " : "- ") + p.days.substr(neg ? 1 : 0);
    std::string e = pr.compile(text);
    EXPECT_EQ(e, "") << text;
    if (!e.empty()) return std::string();
    EXPECT_NE(pr.eval(), -1) << text << " " << pr.lastErr;
    dbgrmeelem *r = pr.st()->root->lcmp->right->res;
    EXPECT_EQ(r->len, 7);
    return std::string(static_cast<const char *>(r->data), 7);
  };
  for (const Pick &p : picks) {
    // The oracle: seconds since 1970 of the wall clock plus the days in
    // seconds, cut toward minus infinity, back to a calendar date.
    struct tm tm {};
    tm.tm_year = p.y - 1900;
    tm.tm_mon = p.mo - 1;
    tm.tm_mday = p.d;
    tm.tm_hour = p.h;
    tm.tm_min = p.mi;
    tm.tm_sec = p.s;
    // Exactly: the days as a fraction num / den, times 86400, floored.
    bool neg = p.days[0] == '-';
    std::string digits;
    __int128 den = 1;
    bool point = false;
    for (char ch : p.days.substr(neg ? 1 : 0)) {
      if (ch == '.') { point = true; continue; }
      digits.push_back(ch);
      if (point) den *= 10;
    }
    __int128 num = 0;
    for (char ch : digits) num = num * 10 + (ch - '0');
    if (neg) num = -num;
    for (bool add : {true, false}) {
      __int128 moved = (add ? num : -num) * 86400;
      __int128 q = moved / den - ((moved % den != 0) && (moved < 0));
      time_t t = timegm(&tm) + time_t(q);
      struct tm u {};
      gmtime_r(&t, &u);
      uint8_t want[7] = {uint8_t((u.tm_year + 1900 + 5000) >> 8), uint8_t(u.tm_year + 1900 + 5000),
                         uint8_t(u.tm_mon + 1), uint8_t(u.tm_mday), uint8_t(u.tm_hour), uint8_t(u.tm_min),
                         uint8_t(u.tm_sec)};
      for (const char *zone : zones) {
        qt::PinnedZone z(zone);
        std::string got = sum(p, add);
        EXPECT_EQ(got, std::string(reinterpret_cast<char *>(want), 7))
            << zone << " " << p.y << "-" << p.mo << "-" << p.d << " " << p.h << ":" << p.mi << ":" << p.s
            << (add ? " + " : " - ") << p.days;
      }
    }
  }
}

TEST(DbgrmeEval, InOnVectorsAndBothSides) {
  Row row;
  row.u8 = 30;
  uint64_t a = 10, b = 20, c = 30;
  dbgrmevent ents[3] = {{8, &a, 0}, {8, &b, 0}, {8, &c, 0}};
  dbgrmevec v{3, DBGRM_T_UB8, 0, 0, ents};
  {
    Pred p(&row);
    p.bind(&v, DBGRME_T_VECL, 8, 1);
    ASSERT_EQ(p.compile("u8 in :1"), "");
    EXPECT_EQ(p.eval(), 1);
    EXPECT_EQ(v.hit, 2);
    EXPECT_EQ(ents[2].hit, 1u);
    EXPECT_EQ(ents[0].hit, 0u);
    row.u8 = 31;
    EXPECT_EQ(p.eval(), 0);
    EXPECT_EQ(v.hit, -1);
  }
  // Fixed-width vector of signed values.
  int64_t sv[3] = {-3, -2, -1};
  dbgrmevec vs{3, DBGRM_T_SB8, 0, 0, sv};
  {
    row.s8 = -2;
    Pred p(&row);
    p.bind(&vs, DBGRME_T_VEC, 8, 1);
    ASSERT_EQ(p.compile("s8 in :1"), "");
    EXPECT_EQ(p.eval(), 1);
    EXPECT_EQ(vs.hit, 1);
  }
  // Without flag 0x2 AND stops at a FALSE left side; with it, both run.
  for (uint16_t flags : {uint16_t(0), uint16_t(DBGRME_VF_BOTH)}) {
    dbgrmevec w{3, DBGRM_T_UB8, 0, flags, ents};
    row.u8 = 20;
    Pred p(&row);
    p.bind(&w, DBGRME_T_VECL, 8, 1);
    ASSERT_EQ(p.compile("u8 = 1 and u8 in :1"), "");
    w.hit = 77;
    EXPECT_EQ(p.eval(), 0);
    EXPECT_EQ(w.hit, flags ? 1 : 77) << flags;
  }
  // BETWEEN over vector pairs.
  uint64_t lo[2] = {1, 100}, hi[2] = {5, 200};
  dbgrmevec vl{2, DBGRM_T_UB8, 0, 0, lo}, vh{2, DBGRM_T_UB8, 0, 0, hi};
  for (uint64_t x : {0ull, 3ull, 50ull, 150ull}) {
    row.u8 = x;
    Pred p(&row);
    p.bind(&vl, DBGRME_T_VEC, 8, 1);
    p.bind(&vh, DBGRME_T_VEC, 8, 2);
    ASSERT_EQ(p.compile("u8 between :1 and :2"), "");
    EXPECT_EQ(p.eval(), (x == 3 || x == 150) ? 1 : 0) << x;
  }
  // Byte-ordered field against a vector of native values.
  uint64_t nv[2] = {5, 0x0102030405060708ull};
  dbgrmevec vn{2, DBGRM_T_UB8, 0, 0, nv};
  setBE(row.bu8, 0x0102030405060708ull, 8);
  Pred p(&row);
  p.bind(&vn, DBGRME_T_VEC, 8, 1);
  ASSERT_EQ(p.compile("bu8 in :1"), "");
  EXPECT_EQ(p.eval(), 1);
  EXPECT_EQ(vn.hit, 1);
  EXPECT_TRUE(vn.flags & DBGRME_VF_FIELDTYPE);
}

// Long IN lists of literals answer as the same comparisons joined by OR
// (NOT IN as != joined by AND) do, for every field type: duplicates,
// texts of mixed lengths and case, members at the limits of the type, a
// NULL field; and the first ordering result is the walk's.
TEST(DbgrmeEval, LongLiteralListsAnswerAsTheirComparisons) {
  struct C {
    const char *field;
    std::vector<std::string> members;
    std::function<void(Row &, int)> set;   // the field's value number k (k < 0: NULL)
  };
  const uint64_t u8s[] = {0, 1, 3, 7, 9, 12, 4294967295ull, 18446744073709551615ull, 9223372036854775808ull, 5};
  const char *words[] = {"b", "A", "ab", "abc", "a", "Zz", "B", "zZ", "abd", "x", "AB", "q"};
  const C cases[] = {
      {"u8", {"5", "3", "3", "18446744073709551615", "0", "9", "12", "7", "9223372036854775808"},
       [&](Row &r, int k) { r.u8 = u8s[k < 0 ? 0 : k % 10]; r.len[L_U8] = k < 0 ? 0 : 8; }},
      {"s8", {"5", "3", "3", "9223372036854775807", "0", "9", "12", "7", "1"},
       [&](Row &r, int k) {
         const int64_t v[] = {0, 1, 3, -3, 9223372036854775807ll, INT64_MIN, 12, -1, 7, 5};
         r.s8 = v[k < 0 ? 0 : k % 10];
         r.len[L_S8] = k < 0 ? 0 : 8;
       }},
      {"u4", {"4294967295", "3", "0", "3", "9", "65536", "7", "12", "1"},
       [&](Row &r, int k) {
         const uint32_t v[] = {0, 1, 2, 3, 4294967295u, 65536, 65535, 12, 7, 8};
         r.u4 = v[k < 0 ? 0 : k % 10];
         r.len[L_U4] = k < 0 ? 0 : 4;
       }},
      {"s4", {"2147483647", "3", "0", "3", "9", "65536", "7", "12", "1"},
       [&](Row &r, int k) {
         const int32_t v[] = {0, 1, -3, 3, 2147483647, INT32_MIN, 65536, -1, 7, 8};
         r.s4 = v[k < 0 ? 0 : k % 10];
         r.len[L_S4] = k < 0 ? 0 : 4;
       }},
      {"bu8", {"5", "3", "3", "18446744073709551615", "0", "9", "12", "7", "9223372036854775808"},
       [&](Row &r, int k) { setBE(r.bu8, u8s[k < 0 ? 0 : k % 10], 8); r.len[L_BU8] = k < 0 ? 0 : 8; }},
      {"bs8", {"5", "3", "3", "9223372036854775807", "0", "9", "12", "7", "1"},
       [&](Row &r, int k) {
         const int64_t v[] = {0, 1, 3, -3, 9223372036854775807ll, INT64_MIN, 12, -1, 7, 5};
         setBE(r.bs8, uint64_t(v[k < 0 ? 0 : k % 10]), 8);
         r.len[L_BS8] = k < 0 ? 0 : 8;
       }},
      {"t", {"'b'", "'A'", "'ab'", "'abc'", "'Zz'", "'B'", "'AbC'", "'ab'", "'abcd'"},
       [&](Row &r, int k) {
         setText(r, words[k < 0 ? 0 : k % 12]);
         if (k < 0) r.len[L_T] = 0;
       }},
  };
  for (const C &c : cases) {
    std::string list, ors, ands;
    for (size_t i = 0; i < c.members.size(); ++i) {
      list += (i ? ", " : "") + c.members[i];
      ors += std::string(i ? " or " : "") + c.field + " = " + c.members[i];
      ands += std::string(i ? " and " : "") + c.field + " != " + c.members[i];
    }
    Row row;
    Pred in(&row), notin(&row), any(&row), none(&row);
    ASSERT_EQ(in.compile(std::string(c.field) + " in (" + list + ")"), "") << c.field;
    ASSERT_EQ(notin.compile(std::string(c.field) + " not in (" + list + ")"), "") << c.field;
    ASSERT_EQ(any.compile(ors), "");
    ASSERT_EQ(none.compile(ands), "");
    int hits = 0;
    // Twice over every value: the second round meets a list in order.
    for (int round = 0; round < 2; ++round) {
      for (int k = -1; k < 12; ++k) {
        c.set(row, k);
        int want = any.eval();
        EXPECT_EQ(in.eval(), want) << c.field << " value " << k;
        EXPECT_EQ(notin.eval(), none.eval()) << c.field << " value " << k;
        // The walk's first comparison is with the first member.
        EXPECT_EQ(dbgrmefc_first_cmp(in.st()), dbgrmefc_first_cmp(any.st())) << c.field << " value " << k;
        hits += want;
      }
    }
    EXPECT_GT(hits, 0) << c.field;
    EXPECT_LT(hits, 26) << c.field;
  }
}

// Long vector binds: the first equal element is found (its index in the
// vector's hit word and its entry's mark), NULL elements match nothing, a
// NULL last element makes a miss NULL, and a vector the caller changes
// between evaluations is read as it is now.
TEST(DbgrmeEval, LongVectorBindsFindTheFirstEqualElement) {
  struct V {
    const char *text;
    uint32_t type;
    int16_t width;
    std::vector<int64_t> elems;   // INT64_MIN + 1: a NULL entry
    std::vector<int64_t> probes;
  };
  constexpr int64_t kNull = INT64_MIN + 1;
  const V cases[] = {
      {"u8 in :1", DBGRM_T_UB8, 8, {9, 4, -1, 4, 0, kNull, 7, INT64_MIN, 12, 9, 3}, {9, 4, -1, 0, 7, INT64_MIN, 5, 1, 3}},
      {"s8 in :1", DBGRM_T_SB8, 8, {9, -4, INT64_MAX, -4, 0, INT64_MIN, 7, -1, 12, 9, kNull}, {-4, INT64_MAX, INT64_MIN, -1, 0, 5, 12}},
      {"bs8 in :1", DBGRM_T_SB8, 8, {9, -4, INT64_MAX, -4, 0, INT64_MIN, 7, -1, 12, 9}, {-4, INT64_MAX, INT64_MIN, -1, 0, 5, 12}},
      {"bu8 in :1", DBGRM_T_UB8, 8, {9, 4, -1, 4, 0, 7, INT64_MIN, 12, 9, 3}, {-1, INT64_MIN, 4, 9, 2}},
      {"s4 in :1", DBGRM_T_SB4, 4, {9, -4, INT32_MAX, -4, 0, INT32_MIN, 7, -1, 12, 9}, {-4, INT32_MAX, INT32_MIN, -1, 0, 5}},
      {"bs4 in :1", DBGRM_T_SB4, 4, {9, -4, INT32_MAX, -4, 0, INT32_MIN, 7, -1, 12, 9}, {-4, INT32_MAX, INT32_MIN, -1, 0, 5}},
      {"u4 in :1", DBGRM_T_UB4, 4, {9, 4, UINT32_MAX, 4, 0, 7, 65536, 12, 9, 3}, {4, UINT32_MAX, 0, 65536, 5}},
  };
  for (const V &c : cases) {
    SCOPED_TRACE(c.text);
    const size_t n = c.elems.size();
    std::vector<uint8_t> store(n * 8);
    std::vector<dbgrmevent> ents(n);
    auto put = [&](size_t i, int64_t v) {
      ents[i].value = &store[i * 8];
      ents[i].len = v == kNull ? 0 : c.width;
      if (c.width == 8) memcpy(&store[i * 8], &v, 8);
      else { int32_t w = int32_t(v); memcpy(&store[i * 8], &w, 4); }
    };
    std::vector<int64_t> elems = c.elems;
    for (size_t i = 0; i < n; ++i) put(i, elems[i]);
    dbgrmevec v{uint16_t(n), c.type, 0, 0, ents.data()};
    Row row;
    Pred p(&row), q(&row);
    p.bind(&v, DBGRME_T_VECL, c.width, 1);
    q.bind(&v, DBGRME_T_VECL, c.width, 1);
    ASSERT_EQ(p.compile(c.text), "");
    std::string nt = c.text;
    nt.replace(nt.find(" in "), 4, " not in ");
    ASSERT_EQ(q.compile(nt), "");
    auto setval = [&](int64_t x) {
      std::string f = std::string(c.text).substr(0, std::string(c.text).find(' '));
      if (f == "u8") row.u8 = uint64_t(x);
      else if (f == "s8") row.s8 = x;
      else if (f == "u4") row.u4 = uint32_t(x);
      else if (f == "s4") row.s4 = int32_t(x);
      else if (f == "bu8" || f == "bs8") setBE(f == "bu8" ? row.bu8 : row.bs8, uint64_t(x), 8);
      else setBE(row.bs4, uint64_t(uint32_t(int32_t(x))), 4);
    };
    // Each step evaluates every probe a few times; between steps the
    // caller rewrites an element.
    for (int step = 0; step < 3; ++step) {
      for (int rep = 0; rep < 3; ++rep) {
        for (int64_t x : c.probes) {
          setval(x);
          int want = -1;
          for (size_t i = 0; i < n && want < 0; ++i)
            if (elems[i] != kNull && (c.width == 8 ? elems[i] == x : int32_t(elems[i]) == int32_t(x))) want = int(i);
          for (auto &e : ents) e.hit = 0;
          EXPECT_EQ(p.eval(), want >= 0 ? 1 : 0) << x << " step " << step;
          EXPECT_EQ(v.hit, want) << x << " step " << step;
          for (size_t i = 0; i < n; ++i) EXPECT_EQ(ents[i].hit, int(i) == want ? 1u : 0u) << x << " entry " << i;
          bool lastnull = elems[n - 1] == kNull;
          EXPECT_EQ(q.eval(), want >= 0 || lastnull ? 0 : 1) << x << " step " << step;
        }
      }
      // A probe that missed now matches at the end; an early match goes.
      elems[n - 2] = c.probes.back();
      put(n - 2, elems[n - 2]);
      elems[1] = 424242;
      put(1, elems[1]);
    }
  }
}

// Runs a function text as the field side of "f = <rhs>" and answers the
// function's result text; used to read results of the functions.
struct FuncRun {
  Row *row;
  Pred p;
  dbgrmefunc *fn = nullptr;
  explicit FuncRun(Row *r, const std::string &call, const char *rhs = "x") : row(r), p(r) {
    std::string e = p.compile(call + " is not null");
    EXPECT_EQ(e, "") << call;
    if (e.empty()) fn = p.st()->root->lcmp->field->func;
    (void)rhs;
  }
  std::string value() {
    if (!fn) return "<none>";
    EXPECT_NE(p.eval(), -1) << p.lastErr;
    dbgrmeelem *r = fn->res;
    if (r->len == 0) return "<null>";
    return std::string(static_cast<const char *>(r->data), size_t(r->len));
  }
  uint64_t u64() {
    value();
    uint64_t v = 0;
    memcpy(&v, fn->res->data, 8);
    return v;
  }
};

TEST(DbgrmeFunctions, TextFunctions) {
  Row row;
  setText(row, "abcdef");
  setText(row, "XyZ", L_T2);
  struct C {
    const char *call;
    const char *want;
  } cases[] = {
      {"substr(t, 0, 2)", "ab"},
      {"substr(t, 1, 2)", "ab"},
      {"substr(t, 5, 10)", "ef"},
      {"substr(t, 5)", "ef"},
      {"substr(t, 6)", "f"},
      {"substr(t, 7)", "<null>"},
      {"tolower(t2)", "xyz"},
      {"toupper(t2)", "XYZ"},
      {"concat(t, t2)", "abcdefXyZ"},
      {"concat('a', t2)", "aXyZ"},
      {"nvl(t, 'z')", "abcdef"},
      {"hms_dump('AB', 16)", "Typ=9 Len=2: 41,42"},
      {"hms_dump('AB')", "Typ=9 Len=2: 65,66"},
      {"hms_dump('AB', 10)", "Typ=9 Len=2: 65,66"},
      {"decode(u8, 1, 'one', 2, 'two', 'many')", "many"},
      {"decode(u4, 0, 'zero', 'other')", "zero"},
      {"regexp_like(t, '^a.c')", "T"},
      {"regexp_like(t, 'z+')", "F"},
  };
  for (auto &k : cases) {
    FuncRun f(&row, k.call);
    EXPECT_EQ(f.value(), k.want) << k.call;
  }
  {
    FuncRun f(&row, "length(t)");
    EXPECT_EQ(f.u64(), 6u);
  }
  // A NULL x matches nothing and gives the default; nvl's second value.
  row.len[L_U8] = 0;
  row.len[L_T] = 0;
  {
    FuncRun f(&row, "decode(u8, 1, 'a', 'b')");
    EXPECT_EQ(f.value(), "b");
  }
  {
    FuncRun f(&row, "nvl(t, 'z')");
    EXPECT_EQ(f.value(), "z");
  }
  {
    FuncRun f(&row, "length(t)");
    EXPECT_EQ(f.u64(), 0u);
  }
  // Describe lengths: concat and hms_dump size their buffers from them.
  {
    FuncRun f(&row, "concat(t, t2)");
    dbgrme_concat(lt::ctx(), f.p.st(), DBGRME_M_DESCRIBE, f.fn, f.fn->res);
    EXPECT_EQ(dbgrmefs_func_sz(f.fn), 80);
    EXPECT_GE(f.fn->res->csize, 80);
    EXPECT_EQ(dbgrmeft_func_typ(f.fn), uint32_t(DBGRM_T_TEXT));
    EXPECT_STREQ(dbgrmefn_func_name(f.fn)->name, "concat");
  }
  {
    FuncRun f(&row, "hms_dump(t)");
    dbgrme_dump(lt::ctx(), f.p.st(), DBGRME_M_DESCRIBE, f.fn, f.fn->res);
    EXPECT_EQ(dbgrmefs_func_sz(f.fn), 15 + 4 * 40);
  }
}

TEST(DbgrmeFunctions, LongTextsStayInTheirBuffers) {
  // A 4000-byte text dumped and doubled: the results fit the buffers.
  std::vector<char> big(4000, 'x');
  std::vector<char> big2(4000, 'y');
  int16_t bl = 4000, bl2 = 4000;
  struct Ctx {
    char *a, *b;
    int16_t *la, *lb;
  } cx{big.data(), big2.data(), &bl, &bl2};
  auto cb = [](dbgc *, const char *name, void *c, void **data, int16_t **lenp, int16_t *width, uint32_t *type,
               uint32_t *flags, int16_t *) {
    auto *x = static_cast<Ctx *>(c);
    bool first = strcmp(name, "a") == 0;
    *data = first ? x->a : x->b;
    *lenp = first ? x->la : x->lb;
    *width = 4000;
    *type = DBGRM_T_TEXT;
    (void)flags;
  };
  for (const char *call : {"concat(a, b)", "hms_dump(a, 16)"}) {
    dbgrmepst *st = nullptr;
    lt::clearErrors();
    ASSERT_EQ(dbgrme_predicate(lt::ctx(), &st, (std::string(call) + " is not null").c_str(), cb, &cx,
                               DBGRME_CANNED_NONE),
              1)
        << lt::errors();
    uint32_t r = 0;
    ASSERT_EQ(dbgrme_eval(lt::ctx(), st, &r), 1) << lt::errors();
    dbgrmefunc *fn = st->root->lcmp->field->func;
    EXPECT_LE(fn->res->len, fn->res->csize);
    if (call[0] == 'c') {
      ASSERT_EQ(fn->res->len, 8000);
      EXPECT_EQ(static_cast<char *>(fn->res->data)[7999], 'y');
    } else {
      std::string s(static_cast<char *>(fn->res->data), size_t(fn->res->len));
      EXPECT_EQ(s.substr(0, 18), "Typ=9 Len=4000: 78");
      EXPECT_EQ(s.substr(s.size() - 3), ",78");
    }
    EXPECT_EQ(dbgrme_delete_predicate(lt::ctx(), &st), 1);
  }
}

TEST(DbgrmeFunctions, RegexpKeepsItsPattern) {
  Row row;
  setText(row, "hello");
  setText(row, "^h", L_T2);
  Pred p(&row);
  ASSERT_EQ(p.compile("regexp_like(t, t2) = flag"), "");
  EXPECT_EQ(p.eval(), 1);
  dbgrmerx *rx = p.st()->rxlist;
  ASSERT_NE(rx, nullptr);
  EXPECT_TRUE(rx->compiled);
  EXPECT_EQ(std::string(rx->pat, size_t(rx->patlen)), "^h");
  // A changed pattern text is compiled again.
  setText(row, "^x", L_T2);
  EXPECT_EQ(p.eval(), 0);
  EXPECT_EQ(std::string(rx->pat, size_t(rx->patlen)), "^x");
  // A pattern the compiler refuses is the user's error.
  setText(row, "(", L_T2);
  EXPECT_EQ(p.eval(), -1);
  EXPECT_EQ(p.lastErr.substr(0, 6), "48247(");
  // A LIKE pattern the matcher refuses: the escape before a plain letter.
  setText(row, "a\\b", L_T2);
  Pred q(&row);
  ASSERT_EQ(q.compile("t like t2"), "");
  EXPECT_EQ(q.eval(), -1);
  EXPECT_EQ(q.lastErr.substr(0, 6), "48247(");
}

TEST(DbgrmeFunctions, DateFormats) {
  Row row;
  ldidate dd;
  size_t n = 0;
  ASSERT_EQ(LdiDateConstructN(&dd, 2024, 3, 1, 13, 5, 9, 0, nullptr, LDI_DATE), 0);
  ASSERT_EQ(LdiDateToArray(&dd, row.d, 7, 0, 0, &n, 0), 0);
  ASSERT_EQ(LdiDateConstructN(&row.ts, 2024, 3, 1, 13, 5, 9, 120000000, nullptr, LDI_TSTZ), 0);
  {
    FuncRun f(&row, "date_to_char(d, 'YYYY-MM-DD HH24:MI:SS')");
    EXPECT_EQ(f.value(), "2024-03-01 13:05:09");
  }
  {
    FuncRun f(&row, "timestamp_to_char(ts, 'YYYY-MM-DD HH24:MI:SS.FF3')");
    EXPECT_EQ(f.value(), "2024-03-01 13:05:09.120");
  }
  // The diagnostic context's own date format is not replaced by the call.
  auto *dx = static_cast<ldxctx *>(lt::ctx()->nls.datectx);
  const ldifmt *before = dx ? dx->outfmt : nullptr;
  {
    FuncRun f(&row, "date_to_char(d, 'YYYY')");
    EXPECT_EQ(f.value(), "2024");
  }
  if (dx) {
    EXPECT_EQ(dx->outfmt, before);
  }
  // A format whose compiled lengths do not fit a byte is refused.
  std::string longfmt = "date_to_char(d, '" + std::string(200, '-') + "')";
  FuncRun f(&row, longfmt);
  EXPECT_NE(f.p.eval(), 1);
  EXPECT_EQ(f.p.lastErr.substr(0, 20), "48248(date_to_char,9");
}

// Runs an aggregate through reset (mode 8) and rows (mode 1).
struct Agg {
  Row *row;
  FuncRun f;
  Agg(Row *r, const std::string &call) : row(r), f(r, call) {
    if (f.fn) {
      dbgrme::checkfunc(lt::ctx(), f.p.st(), f.p.st()->root->lcmp->field);
    }
  }
  void reset() { run(DBGRME_M_RESET); }
  void add() { run(DBGRME_M_EVAL); }
  void run(uint16_t mode) {
    lt::clearErrors();
    dbgc *c = lt::ctx();
    int e = kge_protect(c->gp, [&] { dbgrme_exec_func(c, f.p.st(), f.p.st()->root->lcmp->field, mode); },
                        [&](int) { kgekeep(c->gp); });
    EXPECT_EQ(e, 0) << lt::errors();
    lt::clearErrors();
  }
  dbgrmeelem *res() { return f.fn->res; }
};

TEST(DbgrmeFunctions, AggregatesOverGroups) {
  Row row;
  // count, sum, avg over two groups.
  Agg cnt(&row, "count(u8)"), sum(&row, "sum(u8)"), avg(&row, "avg(u8)");
  EXPECT_EQ(dbgrmefg_func_grp(cnt.f.fn), 1u);
  for (auto *a : {&cnt, &sum, &avg}) a->reset();
  std::vector<std::vector<uint64_t>> groups = {{1, 2, 6}, {10}};
  for (auto &g : groups) {
    for (auto *a : {&cnt, &sum, &avg}) a->reset();
    uint64_t total = 0;
    for (uint64_t v : g) {
      row.u8 = v;
      total += v;
      for (auto *a : {&cnt, &sum, &avg}) a->add();
    }
    uint64_t c = 0, s = 0;
    memcpy(&c, cnt.res()->data, 8);
    memcpy(&s, sum.res()->data, 8);
    EXPECT_EQ(c, g.size());
    EXPECT_EQ(s, total);
    char txt[64];
    size_t tl = 0;
    ASSERT_EQ(lnxn2c(static_cast<uint8_t *>(avg.res()->data), size_t(avg.res()->len), txt, sizeof txt, &tl), 0);
    EXPECT_EQ(std::string(txt, tl), g.size() == 3 ? "3" : "10");
  }
  // count counts NULL arguments too.
  cnt.reset();
  row.len[L_U8] = 0;
  cnt.add();
  cnt.add();
  uint64_t c = 0;
  memcpy(&c, cnt.res()->data, 8);
  EXPECT_EQ(c, 2u);
}

TEST(DbgrmeFunctions, MinMaxOrders) {
  Row row;
  // Texts without regard to case, ties keep the first.
  {
    Agg mn(&row, "min(t)"), mx(&row, "max(t)");
    mn.reset();
    mx.reset();
    EXPECT_TRUE(mn.res()->flags & DBGRME_EF_EMPTY);
    for (const char *s : {"b", "A", "a"}) {
      setText(row, s);
      mn.add();
      mx.add();
    }
    EXPECT_EQ(std::string(static_cast<char *>(mn.res()->data), size_t(mn.res()->len)), "A");
    EXPECT_EQ(std::string(static_cast<char *>(mx.res()->data), size_t(mx.res()->len)), "b");
  }
  // Signed integers and their byte-ordered forms order numerically.
  struct S {
    const char *field;
    std::vector<int64_t> vals;
    int64_t min, max;
  } cases[] = {
      {"s8", {3, -5, 1}, -5, 3},
      {"s4", {-1, 1, -7}, -7, 1},
      {"bs8", {-1, 1, 2}, -1, 2},
      {"bs4", {4, -2, 0}, -2, 4},
  };
  for (auto &k : cases) {
    Agg mn(&row, std::string("min(") + k.field + ")"), mx(&row, std::string("max(") + k.field + ")");
    mn.reset();
    mx.reset();
    for (int64_t v : k.vals) {
      row.s8 = v;
      row.s4 = int32_t(v);
      setBE(row.bs8, uint64_t(v), 8);
      setBE(row.bs4, uint64_t(v), 4);
      mn.add();
      mx.add();
    }
    uint32_t t = mn.res()->type;
    EXPECT_EQ(int64_t(dbgrme::intval(t, mn.res()->data, mn.res()->len)), k.min) << k.field;
    EXPECT_EQ(int64_t(dbgrme::intval(t, mx.res()->data, mx.res()->len)), k.max) << k.field;
  }
}

TEST(DbgrmeFunctions, MatchPairs) {
  Row row;
  uint64_t a[3] = {1, 2, 3};
  dbgrmevent names[3] = {{1, (void *)"x", 0}, {1, (void *)"y", 0}, {1, (void *)"z", 0}};
  dbgrmevec va{3, DBGRM_T_UB8, 0, 0, a}, vb{3, DBGRM_T_TEXT, 0, 0, names};
  struct C {
    uint64_t u;
    const char *t;
    const char *want;
  } cases[] = {{2, "y", "T"}, {2, "Y", "T"}, {2, "x", "F"}, {4, "y", "F"}};
  for (auto &k : cases) {
    row.u8 = k.u;
    setText(row, k.t);
    Pred p(&row);
    p.bind(&va, DBGRME_T_VEC, 8, 1);
    p.bind(&vb, DBGRME_T_VECL, 1, 2);
    ASSERT_EQ(p.compile("match(u8, :1, t, :2) = flag"), "");
    EXPECT_EQ(p.eval(), std::string(k.want) == "T" ? 1 : 0) << k.u << k.t;
  }
  Pred p(&row);
  p.bind(&va, DBGRME_T_VEC, 8, 1);
  EXPECT_EQ(p.compile("match(u8, :1, t) = flag").substr(0, 50), "48250(match requires pairwise argument list) ");
}

// An application function that answers the count of its arguments.
int appCalls = 0;
int appCount(dbgc *, dbgrmereq *rq) {
  if (rq->mode == DBGRME_M_EVAL) {
    ++appCalls;
    uint64_t v = rq->argc;
    memcpy(rq->res->own, &v, 8);
    rq->res->len = 8;
  }
  return 1;
}
void resolver(dbgc *, const char *name, uint32_t *type, int16_t *, dbgrmeappfn *fn, uint32_t *) {
  if (strcmp(name, "nargs") == 0) {
    *type = DBGRM_T_UB8;
    *fn = appCount;
  }
}

TEST(DbgrmeFunctions, ApplicationFunctions) {
  Row row;
  Pred p(&row);
  uint64_t dummy = 0;
  p.bind(&dummy, DBGRM_T_UB8, 8, 5);
  p.st()->resolver = resolver;
  ASSERT_EQ(p.compile("nargs(u8, t, 3) = 3"), "");
  appCalls = 0;
  EXPECT_EQ(p.eval(), 1);
  EXPECT_EQ(appCalls, 1);
  Pred q(&row);
  q.bind(&dummy, DBGRM_T_UB8, 8, 5);
  q.st()->resolver = resolver;
  EXPECT_EQ(q.compile("other(u8) = 3"), "48260(other) ");
}

// Collects comparisons handed to a visitor.
void collect(dbgc *, void *v, dbgrmecmp *c) { static_cast<std::vector<dbgrmecmp *> *>(v)->push_back(c); }

TEST(DbgrmeCompile, Editing) {
  dbgc *c = lt::ctx();
  Row row;
  row.u8 = 1;
  row.s8 = 5;
  Pred p(&row);
  ASSERT_EQ(p.compile("u8 = 2 and s8 = 5"), "");
  EXPECT_EQ(dbgrmeca_check_ands(c, p.st()), 1);
  EXPECT_EQ(p.eval(), 0);
  // Constant sides below ANDs, evaluated once in mode 2.
  std::vector<dbgrmecmp *> seen;
  ASSERT_EQ(dbgrme_const(c, p.st(), collect, &seen, 0), 1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]->right->res->len, seen[0]->right->lo->len);
  // Removing the failing comparison leaves a TRUE node in its place.
  ASSERT_EQ(dbgrme_del_cond(c, p.st(), seen[0]), 1);
  EXPECT_EQ(p.eval(), 1);
  // Adding one back ANDs it on top.
  dbgrmecmp *again = seen[0];
  ASSERT_EQ(dbgrme_add_cond(c, &p.slot(), again), 1);
  EXPECT_EQ(p.st()->root->kind, uint32_t(DBGRME_AND));
  EXPECT_EQ(dbgrmeca_check_ands(c, p.st()), 1);
  EXPECT_EQ(p.eval(), 0);
  row.u8 = 2;
  EXPECT_EQ(p.eval(), 1);

  Pred q(&row);
  ASSERT_EQ(q.compile("u8 = 2 or s8 = 5"), "");
  EXPECT_EQ(dbgrmeca_check_ands(c, q.st()), 0);
  seen.clear();
  ASSERT_EQ(dbgrme_const(c, q.st(), collect, &seen, 0), 1);
  EXPECT_TRUE(seen.empty()) << "nothing below an OR";
  ASSERT_EQ(dbgrme_const(c, q.st(), collect, &seen, 1), 1);
  EXPECT_EQ(seen.size(), 2u);

  // Remapping a field onto another buffer.
  Row other;
  other.u8 = 2;
  row.u8 = 9;
  Pred m(&row);
  ASSERT_EQ(m.compile("u8 = 2"), "");
  EXPECT_EQ(m.eval(), 0);
  ASSERT_EQ(dbgrmemc_map_cond(c, m.st(), nameCb, &other, m.st()->root->lcmp), 1);
  EXPECT_EQ(m.eval(), 1);
}

// Grouping answers count(u8) from its own buffer; min is not computed.
struct Group {
  uint64_t count = 0;
  int16_t len = 8;
};
void groupCb(dbgc *, dbgrmefunc *fn, void *g, int *found, void **data, int16_t **lenp, uint32_t *type,
             int16_t *fno) {
  auto *gr = static_cast<Group *>(g);
  if (strcmp(dbgrmefn_func_name(fn)->name, "count") == 0) {
    *found = 1;
    *data = &gr->count;
    *lenp = &gr->len;
    *type = DBGRM_T_UB8;
    *fno = 0;
  }
}

TEST(DbgrmeCompile, HavingRemap) {
  dbgc *c = lt::ctx();
  Row row;
  Group g;
  Pred p(&row);
  ASSERT_EQ(p.compile("count(u8) > 2"), "");
  ASSERT_EQ(dbgrme_having_predicate(c, p.st(), groupCb, &g), 1);
  g.count = 3;
  EXPECT_EQ(p.eval(), 1);
  g.count = 2;
  EXPECT_EQ(p.eval(), 0);
  Pred q(&row);
  ASSERT_EQ(q.compile("min(u8) > 2 and toupper(t) = 'A'"), "");
  lt::clearErrors();
  EXPECT_EQ(dbgrme_having_predicate(c, q.st(), groupCb, &g), 0);
  EXPECT_EQ(err(1), "48261(min)");
  lt::clearErrors();
}

TEST(DbgrmeTables, ExactTexts) {
  const char *ops[18] = {"",        "<",       ">=",          ">",  "<=",     "=",     "!= ",
                         "like",    "notlike ", "is null",    "is not null", "in", "bitand", "bitor",
                         "not in ", "between", "not between", "notbitand"};
  for (int i = 0; i < 18; ++i) EXPECT_STREQ(dbgrme_comp_typ_0[i], ops[i]) << i;
  EXPECT_EQ(func_tab_sz_0, 20u);
  const char *names[20] = {"appfunc", "tolower", "toupper", "substr", "logical_path", "logical_file", "regexp_like",
                           "date_to_char", "timestamp_to_char", "nvl", "match", "sum", "min", "max", "avg", "count",
                           "decode", "hms_dump", "length", "concat"};
  int aggs = 0;
  for (int i = 0; i < 20; ++i) {
    EXPECT_STREQ(functions_0[i].name, names[i]);
    aggs += int(functions_0[i].agg);
  }
  EXPECT_EQ(aggs, 5);
  EXPECT_STREQ(dbgrme_true_0, "T");
  EXPECT_STREQ(dbgrme_false_0, "F");
}

// ---------------------------------------------------------------------------
// Random predicates over random rows against a reference evaluator.

struct RCmp {
  int field;      // 0 u8, 1 s8, 2 t, 3 bu8 (u8's value), 4 bs8 (s8's value)
  int op;         // 0 <, 1 >, 2 <=, 3 >=, 4 =, 5 !=, 6 is null, 7 in, 8 between, 9 not in
  int64_t a, b, c;
  std::string ta, tb;
};
const char *kFieldName[5] = {"u8", "s8", "t", "bu8", "bs8"};
bool unsignedField(int field) { return field == 0 || field == 3; }

// A literal; a negative number where the grammar takes no sign becomes
// an expression, and in a list its absolute value.
std::string lit(int field, int64_t v, const std::string &t, bool signok = true, bool list = false) {
  if (field == 2) return "'" + t + "'";
  if (unsignedField(field) || v >= 0) return std::to_string(unsignedField(field) ? uint64_t(v) : v);
  if (signok) return std::to_string(v);
  if (list) return std::to_string(-v);
  return "0 - " + std::to_string(-v);
}

std::string render(const RCmp &c) {
  std::string f = kFieldName[c.field];
  static const char *ops[] = {" < ", " > ", " <= ", " >= ", " = ", " != "};
  switch (c.op) {
    case 6: return f + " is null";
    case 7: return f + " in (" + lit(c.field, c.a, c.ta, false, true) + ", " + lit(c.field, c.b, c.tb, false, true) + ")";
    case 8: return f + " between " + lit(c.field, c.a, c.ta, false) + " and " + lit(c.field, c.b, c.tb, false);
    case 9: return f + " not in (" + lit(c.field, c.a, c.ta, false, true) + ", " + lit(c.field, c.b, c.tb, false, true) + ")";
    default: return f + ops[c.op] + lit(c.field, c.a, c.ta);
  }
}

int textOrder(const std::string &a, const std::string &b) {
  std::string x = a, y = b;
  for (auto &ch : x) ch = char(tolower(ch));
  for (auto &ch : y) ch = char(tolower(ch));
  return x < y ? -1 : x > y;
}

// NULL compares as nothing: every comparison but is null is then false.
bool ref(const RCmp &c, const Row &r) {
  static const int lens[5] = {L_U8, L_S8, L_T, L_BU8, L_BS8};
  bool null = r.len[lens[c.field]] == 0;
  if (c.op == 6) return null;
  if (null) return false;
  auto order = [&](int64_t v, const std::string &t) {
    if (unsignedField(c.field)) return r.u8 < uint64_t(v) ? -1 : r.u8 > uint64_t(v);
    if (c.field != 2) return r.s8 < v ? -1 : r.s8 > v;
    return textOrder(std::string(r.t, size_t(r.len[L_T])), t);
  };
  if (c.op <= 5) return opHolds(c.op, order(c.a, c.ta));
  switch (c.op) {
    case 7: return order(c.a, c.ta) == 0 || order(c.b, c.tb) == 0;
    case 8: return order(c.a, c.ta) >= 0 && order(c.b, c.tb) <= 0;
    default: return !(order(c.a, c.ta) == 0 || order(c.b, c.tb) == 0);
  }
}

// A predicate: comparisons joined by AND/OR of equal precedence grouping
// to the right, with parenthesised sub-predicates.
struct RPred {
  std::vector<RCmp> cmps;
  std::vector<std::unique_ptr<RPred>> subs;   // a sub-predicate in place of a comparison
  std::vector<int> kind;                      // per item: -1 comparison, else index in subs
  std::vector<bool> isAnd;                    // joins between items
};

std::string render(const RPred &p) {
  std::string s;
  size_t ci = 0;
  for (size_t i = 0; i < p.kind.size(); ++i) {
    if (i) s += p.isAnd[i - 1] ? " and " : " or ";
    s += p.kind[i] < 0 ? render(p.cmps[ci++]) : "(" + render(*p.subs[size_t(p.kind[i])]) + ")";
  }
  return s;
}

bool ref(const RPred &p, const Row &r) {
  std::vector<bool> v;
  size_t ci = 0;
  for (size_t i = 0; i < p.kind.size(); ++i)
    v.push_back(p.kind[i] < 0 ? ref(p.cmps[ci++], r) : ref(*p.subs[size_t(p.kind[i])], r));
  bool acc = v.back();
  for (size_t i = v.size() - 1; i-- > 0;) acc = p.isAnd[i] ? (v[i] && acc) : (v[i] || acc);
  return acc;
}

std::unique_ptr<RPred> randomPred(std::mt19937 &g, int depth) {
  auto p = std::make_unique<RPred>();
  int n = 1 + int(g() % 4);
  const char *words[] = {"a", "B", "ab", "Ab", "b", "abc", ""};
  for (int i = 0; i < n; ++i) {
    if (depth < 2 && g() % 4 == 0) {
      p->kind.push_back(int(p->subs.size()));
      p->subs.push_back(randomPred(g, depth + 1));
    } else {
      RCmp c;
      c.field = int(g() % 5);
      c.op = int(g() % 10);
      auto num = [&] { return unsignedField(c.field) ? int64_t(g() % 6) : int64_t(g() % 7) - 3; };
      c.a = num();
      c.b = num();
      if (c.op == 7 || c.op == 9) {   // list members take no sign
        c.a = c.a < 0 ? -c.a : c.a;
        c.b = c.b < 0 ? -c.b : c.b;
      }
      c.ta = words[g() % 6];
      c.tb = words[g() % 6];
      p->cmps.push_back(c);
      p->kind.push_back(-1);
    }
    if (i + 1 < n) p->isAnd.push_back(g() % 2 == 0);
  }
  return p;
}

TEST(DbgrmeRandom, CompiledTreeAgreesWithReference) {
  std::mt19937 g(20240417);
  const char *words[] = {"a", "B", "ab", "Ab", "b", "abc", "A"};
  for (int round = 0; round < 300; ++round) {
    auto p = randomPred(g, 0);
    std::string text = render(*p);
    Row row;
    Pred cp(&row);
    ASSERT_EQ(cp.compile(text), "") << text;
    for (int k = 0; k < 8; ++k) {
      row.u8 = g() % 6;
      row.s8 = int64_t(g() % 7) - 3;
      setText(row, words[g() % 7]);
      row.len[L_U8] = g() % 5 ? 8 : 0;
      row.len[L_S8] = g() % 5 ? 8 : 0;
      // The byte-ordered fields hold the same numbers, NULL on their own.
      setBE(row.bu8, row.u8, 8);
      setBE(row.bs8, uint64_t(row.s8), 8);
      row.len[L_BU8] = g() % 5 ? 8 : 0;
      row.len[L_BS8] = g() % 5 ? 8 : 0;
      if (g() % 5 == 0) row.len[L_T] = 0;
      ASSERT_EQ(cp.eval(), ref(*p, row) ? 1 : 0)
          << text << " | u8=" << row.u8 << "/" << row.len[L_U8] << " s8=" << row.s8 << "/" << row.len[L_S8]
          << " bu8/" << row.len[L_BU8] << " bs8/" << row.len[L_BS8]
          << " t=" << std::string(row.t, size_t(row.len[L_T]));
    }
  }
}

}  // namespace

namespace {

// File handles made from their stored texts in the test's home.
filehdl handleOf(const char *text) {
  filehdl fh;
  memset(&fh, 0, sizeof fh);
  std::string copy = text;
  copy.resize(DBGRF_BFILE_BUF);
  EXPECT_EQ(dbgrfcfb_convert_filehdl_bfile(lt::ctx(), DBGRF_CFB_FROM_TEXT, &fh, copy.data()), 1) << lt::errors();
  return fh;
}

TEST(DbgrmeTypes, FileHandlesCompareAsTheirLocatorTexts) {
  lt::ctx();
  filehdl a = handleOf("<HVD_HOME>/trace/a.trc#7");
  filehdl b[3] = {handleOf("<HVD_HOME>/trace/b.trc#0"), handleOf("<HVD_HOME>/trace/c.trc#12"),
                  handleOf("<HVD_HOME>/trace/a.trc#3")};
  Row row;
  struct C {
    const char *t;
    int scalar, in;
    int32_t hit;
  } cases[] = {
      {"<HVD_HOME>/trace/a.trc", 1, 1, 2},
      {"<hvd_home>/TRACE/A.TRC", 1, 1, 2},
      {"<HVD_HOME>/trace/c.trc", 0, 1, 1},
      {"<HVD_HOME>/trace/d.trc", 0, 0, -1},
  };
  for (auto &k : cases) {
    setText(row, k.t);
    dbgrmevec v{3, DBGRM_T_BFILE, 0, 0, b};
    Pred p(&row);
    p.bind(&a, DBGRM_T_BFILE, int16_t(sizeof(filehdl)), 1);
    p.bind(&v, DBGRME_T_VEC, int16_t(sizeof(filehdl)), 2);
    ASSERT_EQ(p.compile("t = :1"), "");
    EXPECT_EQ(p.eval(), k.scalar) << k.t;
    // The bind is converted once.
    EXPECT_EQ(p.eval(), k.scalar) << k.t;
    Pred q(&row);
    q.bind(&v, DBGRME_T_VEC, int16_t(sizeof(filehdl)), 2);
    ASSERT_EQ(q.compile("t in :2"), "");
    EXPECT_EQ(q.eval(), k.in) << k.t;
    EXPECT_EQ(v.hit, k.hit) << k.t;
  }
}

}  // namespace

namespace {

TEST(DbgrmeEval, ComparisonTracingGoesToTheCallersBucket) {
  Row row;
  row.u8 = 4;
  setText(row, "abc");
  Pred p(&row);
  uint64_t b = 4;
  p.bind(&b, DBGRM_T_UB8, 8, 1);
  ASSERT_EQ(p.compile("t = 'ABC' and u8 = :1"), "");
  dbgc *c = lt::ctx();
  dbgtbBucket *bkt = p.st()->bucket;
  ASSERT_NE(bkt, nullptr);
  uint64_t before = dbgtbBucketNumRecsGet(c, bkt);
  EXPECT_GE(before, 1u) << "the bind was traced";
  EXPECT_EQ(p.eval(), 1);
  EXPECT_EQ(dbgtbBucketNumRecsGet(c, bkt), before) << "no tracing without trace flags";
  p.st()->trcflags = 0x8;
  p.st()->callerbkt = bkt;
  EXPECT_EQ(p.eval(), 1);
  // Each comparison traces its ordering and its result.
  EXPECT_GE(dbgtbBucketNumRecsGet(c, bkt), before + 3);
  EXPECT_EQ(p.st()->firstcmp, 0) << "both comparisons were equal";
}

}  // namespace
