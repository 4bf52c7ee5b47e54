// Views: catalogue texts to definitions, hints, function texts, qualified
// names, the parsed-view cache (pins, holds, eviction, homes) and user
// views in VIEW and VIEWCOL.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/language/dbgve.h"
#include "diag/language/dbgvpsd.h"
#include "diag/home/dbgr.h"
#include "diag/repository/catalog/dbgripv.h"
#include "diag/repository/engine/dbgrmf.h"
#include "diag/repository/engine/dbgrmxc.h"
#include "kernel/kgh.h"
#include "repository/dbgrip_it_env.h"
#include "repository/xact_env.h"

namespace {

// A sub-heap of the context heap, as the iterator gives the view parse.
struct Heap {
  // Everything a parse allocates in h lives only as long as this object, so a definition is to be
  // read while its Heap is still in scope.
  dbgc *ctx;
  kghds *h;
  explicit Heap(dbgc *c) : ctx(c) {
    // The descriptor comes from the context heap, and kghini then makes it a heap that draws its
    // 4096-byte extents from that same parent.
    h = static_cast<kghds *>(kghalf(c->gp, c->heap, KGH_DS_SIZE(1), 1, 0, "test view heap hdl"));
    kghini(c->gp, h, 4096, c->heap, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "test view heap");
  }
  ~Heap() {
    // Undoes the constructor in reverse: the sub-heap gives back its extents first, because its
    // descriptor h is itself a chunk of the parent heap and has to stay valid until then.
    kghfrh(ctx->gp, h);
    kghfrf(ctx->gp, ctx->heap, h, "test view heap hdl");
  }
};

// An expression column has no qualified name and shows as "-". An unqualified field keeps the dot,
// so incident_id without a source shows as ".incident_id".
std::string ifn(const dbgripifn *q) {
  if (!q) return "-";
  return std::string(q->qual) + "." + q->fname;
}

// The parts of a definition a reader relies on, as text.
std::string show(const dbgripri &d) {
  // Contents go in and addresses stay out, so definitions built in different heaps can be compared
  // as strings. The definition has to be parsed already, since vifp and its sel array are read
  // without a check.
  std::string s = "flags=" + std::to_string(d.flag) + " fcnt=" + std::to_string(d.fcnt) +
                  " jmode=" + std::to_string(d.jmode) + "\n";
  for (uint16_t i = 0; i < d.fcnt; ++i) {
    const dbgripfi &f = d.fifp[i];
    s += " f" + std::to_string(f.fid) + " " + (f.fname ? f.fname : "-") + " flg=" + std::to_string(f.flg) +
         " pos=" + std::to_string(f.vpos) + " off=" + std::to_string(f.foff) + "/" + std::to_string(f.loff) +
         " fn=" + (f.vfunc ? f.vfunc : "-") + " q=" + ifn(d.vifp->sel[i]) + "\n";
  }
  // The row sources carry no count; the entry whose idx is DBGRIP_RID_END closes the array. A null
  // array simply prints nothing.
  for (const dbgriprsob *r = d.rsobp; r && r->idx != DBGRIP_RID_END; ++r)
    s += " rs" + std::to_string(r->idx) + " " + r->rname + " rid=" + std::to_string(r->rid) +
         " flg=" + std::to_string(r->flg) + " dir=" + std::to_string(r->odir) + "/" + std::to_string(r->gdir) + "\n";
  const dbgripvif &v = *d.vifp;
  s += " where=" + std::string(v.where ? v.where : "-") + " having=" + (v.having ? v.having : "-") +
       " oflag=" + std::to_string(v.oflag) + "\n gby";
  for (uint16_t i = 0; i < v.gbycnt; ++i) s += " " + ifn(v.gby[i]);
  s += "\n oby";
  for (uint16_t i = 0; i < v.obycnt; ++i) s += " " + ifn(v.oby[i]);
  s += "\n hints";
  // A view without a hint array ends in a bare "hints", while one whose array has nothing set
  // prints a row of zeros, so the two cases stay distinguishable.
  if (v.hints)
    for (uint32_t i = 0; i < DBGRIPV_NHINTS; ++i) s += v.hints[i].present ? "1" : "0";
  return s + "\n";
}

// The parse raises: run it in a frame; "" or the newest error.
std::string pvc(dbgc *ctx, kghds *heap, const char *name, dbgripri *def, int *rc = nullptr,
                std::string *stack = nullptr) {
  // r stays 0 unless the call returns, and a raised error leaves through the protected branch
  // before rc is written. A caller that presets rc can therefore tell "returned 0" from "raised".
  int r = 0;
  if (dbgc_protect(ctx, [&] { r = dbgrippvc_parse_view_via_cache(ctx, heap, nullptr, name, def); })) {
    if (stack) *stack = kge_stack_text(ctx->gp);
    return rt::newest_error(ctx);
  }
  if (rc) *rc = r;
  return r == 1 ? "" : "no view";
}

class ViewDef : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(repo.rc(), 0) << repo.take_errors(); }
  dbgc *ctx() { return repo.ctx(); }
  dbgrmdc *cache() { return static_cast<dbgrmdc *>(ctx()->hvd_cache); }

  // A caller's create-view text, built without the cache; "" or the error.
  std::string parse_text(Heap &h, const std::string &text, dbgripri *def) {
    // The cleared definition names no catalogue relation: rid is the end mark, and
    // DBGRIP_F_CALLERTEXT says that the text comes from vtext.
    memset(def, 0, sizeof *def);
    def->rid = DBGRIP_RID_END;
    def->rname = "t_1";
    def->flag = DBGRIP_F_CALLERTEXT;
    // def->vtext is a bare pointer, so the fixture keeps the copy alive beyond this call.
    // Create-view texts are too long for a string's inline buffer, so their characters stay in
    // place when the vector grows and moves its strings.
    texts_.push_back(text);
    def->vtext = texts_.back().c_str();
    return pvc(ctx(), h.h, "t_1", def);
  }
  // The parse gets a copy of the catalogue entry, so the fields it sets change def and leave
  // dbgriprit as the reference the tests compare with.
  std::string parse_cat(Heap &h, uint32_t rid, dbgripri *def) {
    *def = dbgriprit[rid];
    return pvc(ctx(), h.h, def->rname, def);
  }
  // Pin and hold counts of a cached view's slot; -1 when it is not cached.
  std::pair<int, int> counts(const std::string &name, const char *home = nullptr) {
    // The lookup is itself a user of the slot: it adds one pin and one hold, which are subtracted
    // from the result and then released. An idle view reads 2-1 and 2-1 only if somebody else
    // holds it once; with nobody else the raw counts are 1 and 1 and the result is (0, 0).
    std::string up;
    // Cached keys are upper case, and dbgrfe_find_entry1 is given the key as it stands, so the
    // folding is done here.
    for (char c : name) up += char(toupper(static_cast<unsigned char>(c)));
    uintptr_t v = 0;
    int found = 0;
    if (!dbgrfe_find_entry1(ctx(), 4, up.data(), int16_t(up.size()), &v, 1, home, &found) || !found) {
      // Drops what the failed lookup may have reported, so that a test's next take_errors shows
      // only its own errors.
      repo.take_errors();
      return {-1, -1};
    }
    // The lookup returns the value but not the slot, so the slot is searched for. The key alone
    // would not do, as two homes can cache the same name; the value tells them apart. Comparing
    // keylen first keeps memcmp within equal lengths.
    for (uint32_t i = 0; i < cache()->cap[4]; ++i) {
      dbgrmdce *e = cache()->ent[4][i];
      if (e->keylen == int16_t(up.size()) && memcmp(e->key, up.data(), up.size()) == 0 && e->value == v) {
        std::pair<int, int> r{e->refcnt - 1, e->lckcnt - 1};
        dbgrfr_find_release(ctx(), 4, up.data(), int16_t(up.size()), 1, home, DBGR_REL_REF | DBGR_REL_LOCK);
        return r;
      }
    }
    return {-1, -1};
  }
  rt::Repo repo;
  std::vector<std::string> texts_;
};

// Column count and source count of every catalogue text.
struct CatView {
  // Index into dbgriprit, which is how parse_cat finds the entry.
  uint32_t rid;
  uint16_t cols;
  uint16_t sources;
};
// The first row reads: entry 60 has three columns and one source. Entry 61 has three columns from
// two sources, which CatalogueDetailsOfOneView shows to be v_nfcinc and problem. A changed
// catalogue text needs its row changed here too.
const CatView kCatViews[] = {
    {60, 3, 1},  {61, 3, 2},  {62, 2, 1},  {63, 4, 2},  {64, 4, 1},  {65, 30, 2}, {66, 13, 1}, {67, 5, 1},
    {68, 12, 2}, {69, 9, 1},  {70, 10, 1}, {71, 13, 2}, {72, 2, 1},  {73, 21, 2}, {74, 22, 1}, {75, 6, 1},
    {76, 2, 1},  {77, 2, 1},  {78, 2, 1},  {79, 20, 2}, {80, 21, 2}, {81, 2, 1},  {82, 2, 1},  {83, 22, 2},
    {84, 23, 2}, {85, 2, 1},  {86, 24, 2}, {87, 4, 1},  {88, 4, 1},  {89, 5, 2},  {90, 17, 2}, {91, 30, 1},
    {92, 2, 1},  {93, 3, 2},  {94, 3, 1},  {95, 2, 1},  {96, 2, 1},  {97, 30, 2}, {98, 29, 2}, {99, 6, 2},
};

TEST_F(ViewDef, EveryCatalogueTextParsesToItsColumnsAndSources) {
  // The loops here and in the next test cover just what the table lists, so a row lost from it
  // would otherwise go unnoticed.
  ASSERT_EQ(std::size(kCatViews), 40u);
  for (const CatView &cv : kCatViews) {
    Heap h(ctx());
    dbgripri def;
    ASSERT_EQ(parse_cat(h, cv.rid, &def), "") << cv.rid;
    const dbgripri &cat = dbgriprit[cv.rid];
    EXPECT_EQ(def.fcnt, cv.cols) << cat.rname;
    // Masking and comparing with the full mask demands every one of these flags, where a plain
    // test for nonzero would accept a single one.
    EXPECT_EQ(def.flag & DBGRIPV_DEF_FLAGS, uint32_t(DBGRIPV_DEF_FLAGS)) << cat.rname;
    EXPECT_EQ(def.objid, 0u) << cat.rname;
    ASSERT_NE(def.vifp, nullptr);
    EXPECT_EQ(def.vifp->cat, &cat) << cat.rname;
    // Counts up to the end mark; n is then the bound for the source checks below.
    uint16_t n = 0;
    while (def.rsobp[n].idx != DBGRIP_RID_END) ++n;
    EXPECT_EQ(n, cv.sources) << cat.rname;
    if (cv.sources == 1) {
      EXPECT_EQ(def.jmode, 1u) << cat.rname;
    }
    for (uint16_t i = 0; i < n; ++i) {
      // The flag depends on the position: the first source has 1, each later one 2.
      EXPECT_EQ(def.rsobp[i].flg, i == 0 ? 1 : 2);
      // Every source of a catalogue view is itself in the catalogue.
      EXPECT_LT(def.rsobp[i].rid, DBGRIP_RID_COUNT) << cat.rname << " " << def.rsobp[i].rname;
    }
    for (uint16_t i = 0; i < def.fcnt; ++i) {
      const dbgripfi &f = def.fifp[i];
      EXPECT_EQ(f.fid, i);
      ASSERT_NE(f.fname, nullptr);
      // A column is either an expression, with a function text and no qualified name, or a plain
      // field, with a qualified name and no text. This check and the next tie both sides to
      // DBGRIP_FF_EXPR.
      EXPECT_EQ(bool(f.flg & DBGRIP_FF_EXPR), f.vfunc != nullptr) << cat.rname << " " << f.fname;
      EXPECT_EQ(bool(f.flg & DBGRIP_FF_EXPR), def.vifp->sel[i] == nullptr) << cat.rname << " " << f.fname;
      // Declared views keep the catalogue's offsets.
      if (cat.flag & DBGRIP_F_DECLARED) {
        EXPECT_EQ(f.foff, cat.fifp[i].foff) << cat.rname << " " << f.fname;
        EXPECT_EQ(f.loff, cat.fifp[i].loff) << cat.rname << " " << f.fname;
      } else {
        EXPECT_EQ(f.foff, 0xFFFF);
      }
    }
  }
  // Each was parsed once and then served from the cache, released.
  EXPECT_EQ(counts("vincident"), std::make_pair(0, 0));
}

// A catalogue text is parsed once, as a create-view statement: the
// definition built from it is the one its select text alone builds.
TEST_F(ViewDef, CreateStatementBuildsWhatItsSelectTextBuilds) {
  for (const CatView &cv : kCatViews) {
    const dbgripri &cat = dbgriprit[cv.rid];
    Heap h(ctx());
    dbgripri once;
    ASSERT_EQ(parse_cat(h, cv.rid, &once), "") << cat.rname;
    // The second definition starts from the same catalogue entry, without its view part, and goes
    // through the steps one by one: fetch the text in create form, parse its select, build from
    // the tree. The first one went through the cache.
    dbgripri twice = cat;
    twice.vifp = nullptr;
    auto *rec = static_cast<dbgripviewrec *>(kghalf(ctx()->gp, h.h, sizeof(dbgripviewrec), 1, 0, "test viewrec"));
    dbgripcl cl{};
    dbgvpctx *pc = nullptr;
    kghds *ph = nullptr;
    int err = dbgc_protect(ctx(), [&] {
      ASSERT_EQ(dbgripgvtc_get_vtext_wcreate(ctx(), h.h, cat.rname, rec, &cl, &twice), 1);
      ASSERT_EQ(dbgveps_parse_select(ctx(), rec->text, &pc, &ph), 1);
      dbgripbvd_build_viewdef(ctx(), h.h, &twice, rec, &cl, pc);
    });
    ASSERT_EQ(err, 0) << cat.rname << " " << rt::newest_error(ctx());
    // Both are compared through show, since their pointers lead to separately built data and would
    // never be equal.
    EXPECT_EQ(show(once), show(twice)) << cat.rname;
    // The statement tree has a heap of its own, handed out by dbgveps_parse_select, and is
    // released only after the build has read it.
    ASSERT_EQ(dbgvecs_cleanup_select(ctx(), &pc, &ph), 1);
  }
}

TEST_F(ViewDef, CatalogueDetailsOfOneView) {
  Heap h(ctx());
  dbgripri def;
  ASSERT_EQ(parse_cat(h, 60, &def), "");  // vshowincb
  // The stored text is the rebuilt one: the argument keeps its qualifier, and no blank follows the
  // comma.
  EXPECT_STREQ(def.fifp[2].vfunc, "nvl(vshowincb_i.problem_key,'Unknown Problem key: **[missing PID]')");
  EXPECT_EQ(ifn(def.vifp->sel[0]), ".incident_id");
  EXPECT_EQ(def.vifp->gbycnt, 1);
  EXPECT_EQ(def.vifp->obycnt, 1);
  EXPECT_EQ(def.vifp->oflag, 0u);  // dsc
  ASSERT_NE(def.vifp->hints, nullptr);
  EXPECT_EQ(def.vifp->hints[DBGRIPV_H_NOGBYCHECK].present, 1);
  // A hint clause without group_by hints: directions 0.
  EXPECT_EQ(def.rsobp[0].odir, 0);
  // def is reused for another view, but the first definition's data stays in h; a second heap
  // keeps the two parses apart.
  Heap h2(ctx());
  ASSERT_EQ(parse_cat(h2, 61, &def), "");  // vshowincb_i: two sources, outer join
  EXPECT_STREQ(def.vifp->where, "v_nfcinc.problem_id = problem.problem_id(+)");
  EXPECT_EQ(ifn(def.vifp->sel[2]), "problem.problem_key");
  // The sources keep the order of the join: v_nfcinc at 63 comes first, then problem at 3, the
  // side marked (+) in the where text.
  EXPECT_EQ(def.rsobp[0].rid, 63u);
  EXPECT_EQ(def.rsobp[1].rid, 3u);
  EXPECT_EQ(def.rsobp[0].odir, 1);  // no hint clause
}

// "order by" before "group by" yields the same definition.
TEST_F(ViewDef, ClauseOrderDoesNotMatter) {
  Heap h(ctx());
  dbgripri a, b;
  ASSERT_EQ(parse_cat(h, 81, &a), "");
  std::string reordered =
      "create or replace view vzj_user_actlog    (parent_id, detail) as select parent_id, detail "
      "from zj_user_activity group by time_entered order by time_entered dsc having "
      "'activity_type = 0 and parent_type = 0' -hint 'disable_group_by_check'";
  ASSERT_EQ(parse_text(h, reordered, &b), "");
  // These flags tell where a text came from, not what it says: one definition is a caller's text,
  // the other is catalogued and public. They are cleared on both sides so that show compares only
  // the rest.
  b.flag &= ~uint32_t(DBGRIP_F_CALLERTEXT);
  a.flag &= ~uint32_t(DBGRIP_F_CATALOGUED | DBGRIP_F_PUBLIC);
  EXPECT_EQ(show(a), show(b));
  EXPECT_EQ(a.vifp->gbycnt, 1);
  EXPECT_STREQ(a.vifp->having, "activity_type = 0 and parent_type = 0");
}

TEST_F(ViewDef, HintWordsMatchExactlyAndSetDirections) {
  struct Case {
    const char *text;
    const char *present;   // per slot
  } cases[] = {
      {"join_exists(dsc) join_order(asc)", "100100000"},
      {"JOIN_ORDER(ASC)", "000000000"},
      {"  group_by(dsc)   disable_group_by_check ", "000000011"},
      {"nothing join_notexists(asc) join_notexists(asc)", "000010000"},
      {"", "000000000"},
      {"group_by(asc)x join_order(dsc)", "010000000"},
  };
  for (const Case &c : cases) {
    dbgriphint l[DBGRIPV_NHINTS];
    // The garbage fill shows whether the call writes each slot in full: a slot it skipped would
    // fail the id and arg checks below instead of passing as zero.
    memset(l, 0xAB, sizeof l);
    ASSERT_EQ(dbgriplqh_query_hint(ctx(), c.text, l), 1);
    std::string got;
    for (uint32_t i = 0; i < DBGRIPV_NHINTS; ++i) {
      EXPECT_EQ(l[i].id, i);
      EXPECT_EQ(l[i].arg, 0u);
      got += l[i].present ? '1' : '0';
    }
    EXPECT_EQ(got, c.present) << c.text;
  }
  // Row-source directions: 1 without hints, 0 with hints naming no
  // group_by, 1 or -1 with group_by(asc) or group_by(dsc).
  struct Dir {
    const char *hint;
    int32_t dir;
  } dirs[] = {{"", 1}, {" -hint 'join_order(asc)'", 0}, {" -hint 'group_by(asc)'", 1}, {" -hint 'group_by(dsc)'", -1}};
  for (const Dir &d : dirs) {
    Heap h(ctx());
    dbgripri def;
    // The hint clause is appended to one fixed select over a single source, so any difference in
    // direction comes from the hint alone.
    std::string t = std::string("create view t (a) as select problem_id from problem") + d.hint;
    ASSERT_EQ(parse_text(h, t, &def), "") << t;
    EXPECT_EQ(def.rsobp[0].odir, d.dir) << t;
    EXPECT_EQ(def.rsobp[0].gdir, d.dir) << t;
    EXPECT_EQ(def.jmode, 1u);
  }
}

TEST_F(ViewDef, FunctionTextsAreRebuiltAndReadBack) {
  Heap h(ctx());
  dbgripri def;
  std::string t =
      "create view t (a, b, c, d, e) as select nvl(problem_key, 'x'), toupper(7), "
      "nvl(problem_key, 'it\\'s a \\\\ b'), problem.problem_id, rowcnt from problem";
  ASSERT_EQ(parse_text(h, t, &def), "");
  EXPECT_STREQ(def.fifp[0].vfunc, "nvl(problem_key,'x')");
  EXPECT_STREQ(def.fifp[1].vfunc, "toupper(7)");
  EXPECT_STREQ(def.fifp[2].vfunc, "nvl(problem_key,'it\\'s a \\\\ b')");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(def.fifp[i].flg & DBGRIP_FF_EXPR, DBGRIP_FF_EXPR);
  // The rebuilt literal reads back as the original text.
  dbgve_elem *e = nullptr;
  // dbgvepf_parse_function hands out the element together with a heap of its own;
  // dbgvecf_clean_function below takes both back, after the argument has been compared.
  kghds *eh = nullptr;
  ASSERT_EQ(dbgvepf_parse_function(ctx(), def.fifp[2].vfunc, &e, &eh), 1) << rt::newest_error(ctx());
  const char *name = nullptr;
  uint32_t argc = 0;
  dbgrxarg args[2];
  ASSERT_EQ(dbgvefd_func_desc(e, &name, &argc, args, 2), 1);
  ASSERT_EQ(argc, 2u);
  // The argument is built into a string from its pointer and length, so the check does not rely on
  // a terminating null.
  EXPECT_EQ(std::string(static_cast<const char *>(args[1].value), args[1].len), "it's a \\ b");
  dbgvecf_clean_function(ctx(), e, &eh);
  // A qualified plain item and a pseudo-field item.
  EXPECT_EQ(ifn(def.vifp->sel[3]), "problem.problem_id");
  EXPECT_EQ(def.fifp[3].vpos, 3u);
  // rowcnt is a pseudo-field, so its type and size are checked directly: a four-byte DBGRM_T_UB4.
  // Its column still takes the name from the view's column list, "e", not "rowcnt".
  EXPECT_EQ(def.fifp[4].flg & DBGRIP_FF_PSEUDO, DBGRIP_FF_PSEUDO);
  EXPECT_EQ(def.fifp[4].dtyp, DBGRM_T_UB4);
  EXPECT_EQ(def.fifp[4].size, 4);
  EXPECT_EQ(def.fifp[4].vpos, 10u);
  EXPECT_STREQ(def.fifp[4].fname, "e");
}

// Arguments that are neither fields nor literals, and a call too long
// for its 1024-byte text.
TEST_F(ViewDef, FunctionArgumentsThatCannotBeWritten) {
  Heap h(ctx());
  std::string big(1100, 'x');
  // The elements are put together by hand and passed straight to dbgrippf_parse_function, so that
  // argument kinds can be tried without going through the statement parser.
  dbgve_elem field{}, bind{}, call{}, inner{}, lit{};
  field.kind_dbgve_elem = DBGVE_FIELD;
  field.name_dbgve_elem = const_cast<char *>("a");
  bind.kind_dbgve_elem = DBGVE_BIND;
  bind.name_dbgve_elem = const_cast<char *>(":1");
  inner.kind_dbgve_elem = DBGVE_FUNC;
  inner.name_dbgve_elem = const_cast<char *>("toupper");
  lit.kind_dbgve_elem = DBGVE_LITERAL;
  lit.ltype_dbgve_elem = DBGVE_TEXT;
  lit.value_dbgve_elem = big.data();
  lit.len_dbgve_elem = uint16_t(big.size());
  // dbgve_elist ends in an array of variable length, so a plain variable would not have room for
  // two arguments. The raw buffer has the computed size and the alignment of the type.
  alignas(dbgve_elist) unsigned char raw[DBGVE_ELIST_SIZE(2)];
  auto *args = reinterpret_cast<dbgve_elist *>(raw);
  call.kind_dbgve_elem = DBGVE_FUNC;
  call.name_dbgve_elem = const_cast<char *>("nvl");
  call.value_dbgve_elem = args;
  struct Case {
    dbgve_elem *a0, *a1;
    // 48338 carries the position of the argument that cannot be written: the bind is second, hence
    // 1, and the nested call is first, hence 0. The 1100-character literal overruns the text
    // buffer, and that error names the function instead.
    std::string error;
  } cases[] = {{&field, &bind, "48338(1)"}, {&inner, &field, "48338(0)"}, {&field, &lit, "48499('nvl',"},
               {&field, &field, ""}};
  for (const Case &c : cases) {
    args->count_dbgve_elist = 2;
    args->elem_dbgve_elist[0] = c.a0;
    args->elem_dbgve_elist[1] = c.a1;
    dbgripfi fi{};
    std::string e;
    if (dbgc_protect(ctx(), [&] { dbgrippf_parse_function(ctx(), h.h, &fi, &call); })) e = rt::newest_error(ctx());
    // Only the leading part is compared. For the case without an error that part is empty and
    // matches anything, so the check of vfunc below is what proves its success.
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << e;
    if (c.error.empty()) {
      EXPECT_STREQ(fi.vfunc, "nvl(a,a)");
    } else {
      // A refused call leaves no partial text behind; fi starts zeroed for each case, so a pointer
      // here could only come from this call.
      EXPECT_EQ(fi.vfunc, nullptr);
    }
  }
}

std::string many(int n) {
  std::string s;
  // Each name has a leading blank, so the result can be appended straight to a clause: many(3)
  // gives " f0 f1 f2".
  for (int i = 0; i < n; ++i) s += " f" + std::to_string(i);
  return s;
}

TEST_F(ViewDef, RefusedTexts) {
  // Names of 30 characters are the longest accepted and 31 the shortest refused, for qualifier and
  // field alike; the last check of this test passes with 30 and 30.
  const std::string q31(31, 'q'), f30(30, 'f'), f31(31, 'f');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"create view t (a, b) as select problem_id from problem", "48938("},
      {"create view t (a) as select " + q31 + ".x from problem", "48332("},
      {"create view t (a) as select p." + f31 + " from problem", "48332("},
      {"create view t (a) as select p. from problem", "48332("},
      {"create view t (a) as select problem_id from problem group by " + q31 + ".x", "48332("},
      {"select problem_id from problem", "48339('t_1')"},
  };
  for (const Case &c : cases) {
    Heap h(ctx());
    dbgripri def;
    std::string e = parse_text(h, c.text, &def);
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.text << ": " << e;
  }
  // The statement parser's own limits pass unchanged, beneath its
  // syntax error.
  for (std::string tail : {std::string(", incident, incident_file"), " order by" + many(21)}) {
    // The definition is set up here rather than by parse_text, because that helper does not pass
    // on the error stack. t outlives the parse, as vtext only points to it.
    Heap h(ctx());
    dbgripri def;
    memset(&def, 0, sizeof def);
    def.rid = DBGRIP_RID_END;
    def.flag = DBGRIP_F_CALLERTEXT;
    std::string t = "create view t (a) as select problem_id from problem" + tail;
    def.vtext = t.c_str();
    std::string stack;
    EXPECT_NE(pvc(ctx(), h.h, "t_1", &def, nullptr, &stack), "");
    // The newest error is the syntax error, so the number of the limit is searched for in the
    // whole stack. The first tail makes three sources, the second orders by 21 fields, f0 to f20.
    EXPECT_NE(stack.find(tail[0] == ',' ? "48936" : "48413"), std::string::npos) << stack;
  }
  // The limits themselves pass.
  Heap h(ctx());
  dbgripri def;
  EXPECT_EQ(parse_text(h, "create view t (a) as select " + std::string(30, 'q') + "." + f30 + " from problem", &def),
            "");
}

// A view whose name holds the letters "select" still splits at the keyword.
TEST_F(ViewDef, NameHoldingSelectSplitsAtTheKeyword) {
  Heap h(ctx());
  dbgripri def;
  def.vifp = nullptr;
  // The view name begins with the letters of the keyword, so a plain search for "select" would cut
  // the text at "selection_v" instead of at the select clause.
  std::string t = "create view selection_v (a) as select problem_id from problem";
  memset(&def, 0, sizeof def);
  def.rid = DBGRIP_RID_END;
  def.flag = DBGRIP_F_CALLERTEXT;
  def.vtext = t.c_str();
  ASSERT_EQ(pvc(ctx(), h.h, "selection_v", &def), "");
  EXPECT_EQ(def.fcnt, 1);
  EXPECT_STREQ(def.rsobp[0].rname, "problem");
}

// ---------------------------------------------------------------------------
// The parsed-view cache.

dbgriplhdl *make(dbgc *ctx, const std::string &name, const char *home = nullptr) {
  // Creates an entry and stores it. The handle returned is the store's own reference, and the
  // caller has to free it; until then the entry can be neither purged nor evicted. Type 4 is the
  // view part of the cache, the same index that counts and cap use.
  dbgriplhdl *h = nullptr;
  if (!dbgriplce_create_entry(ctx, name.c_str(), uint16_t(name.size()), home, 4, &h)) return nullptr;
  // The value is allocated in the entry's own heap, so it belongs to the entry and not to whoever
  // asked for it.
  h->value = static_cast<dbgripri *>(kghalf(ctx->gp, h->heap, sizeof(dbgripri), 1, 0, "test cached dbgripri"));
  if (!dbgripls_store(ctx, h)) {
    // An entry that could not be stored still has the reference from its creation, which is given
    // back here before reporting failure.
    dbgriplfr_free_ref(ctx, &h);
    return nullptr;
  }
  return h;
}

TEST_F(ViewDef, CacheKeysIgnoreCaseAndKeepHomesApart) {
  dbgriplhdl *h = make(ctx(), "MyView");
  ASSERT_NE(h, nullptr) << repo.take_errors();
  EXPECT_STREQ(h->key, "MYVIEW");
  dbgriplhdl *f = nullptr;
  int found = 0;
  ASSERT_EQ(dbgriplf_find(ctx(), "myview", 6, nullptr, 4, &f, &found), 1);
  EXPECT_EQ(f, h);
  EXPECT_EQ(found, 1);
  // The find returns the same handle and not a copy, so its reference adds to the one from make.
  // Each of the two is freed on its own below.
  EXPECT_EQ(h->refcnt, 2);
  ASSERT_EQ(dbgriplfr_free_ref(ctx(), &f), 1);
  ASSERT_EQ(dbgriplfr_free_ref(ctx(), &h), 1);
  // With both references gone the view is idle but still cached; -1 would mean that it had left
  // the cache.
  EXPECT_EQ(counts("myview"), std::make_pair(0, 0));

  // The home is part of the identity: the same name under two homes gives two entries, and each
  // lookup has to return the one of its own home.
  const char *h1 = "/h1/diag/kalvo/p/i", *h2 = "/h2/diag/kalvo/p/i";
  dbgriplhdl *a = make(ctx(), "v", h1), *b = make(ctx(), "v", h2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  for (auto [home, want] : {std::pair{h1, a}, std::pair{h2, b}}) {
    ASSERT_EQ(dbgriplf_find(ctx(), "V", 1, home, 4, &f, &found), 1);
    EXPECT_EQ(f, want);
    dbgriplfr_free_ref(ctx(), &f);
  }
  dbgriplfr_free_ref(ctx(), &a);
  dbgriplfr_free_ref(ctx(), &b);

  // Purging what is not cached does nothing.
  EXPECT_EQ(dbgc_protect(ctx(), [&] { dbgrippvc_purge_view_cache(ctx(), "never_cached"); }), 0);
  // 129 characters cannot be a key.
  std::string longname(129, 'n');
  EXPECT_EQ(dbgriplce_create_entry(ctx(), longname.c_str(), 129, nullptr, 4, &f), 0);
  EXPECT_NE(repo.take_errors().find("dbgripupc_upcase"), std::string::npos);
  EXPECT_EQ(f, nullptr);
  // 128 characters is the longest name that fits a key, so this one is stored where 129 was
  // refused.
  std::string name128(128, 'n');
  dbgriplhdl *m = make(ctx(), name128);
  ASSERT_NE(m, nullptr);
  dbgriplfr_free_ref(ctx(), &m);
}

// Random finds, stores, releases and purges against a model of the
// references: the slot's pins are the finds' references, its holds those
// and the store's; once every reference is gone both are 0.
TEST_F(ViewDef, RandomSeriesKeepsPinsAndHoldsInStep) {
  // The fixed seed makes a failing step repeatable. The names mix upper and lower case, which the
  // cache has to treat alike.
  std::mt19937 rng(20261215);
  const std::vector<std::string> names = {"VA", "vb", "Vc", "vd", "VE", "vf"};
  struct Model {
    std::vector<dbgriplhdl *> finds;
    dbgriplhdl *store = nullptr;   // the store's reference, if live
    bool cached = false;
    // Whether the hold without a pin that the store left is still counted. This is separate from
    // the pointer above: it stays true after the store's handle has been freed, as long as finds
    // keep the entry referenced.
    bool storelive = false;
  };
  std::map<std::string, Model> m;
  for (int step = 0; step < 800; ++step) {
    const std::string &n = names[rng() % names.size()];
    Model &md = m[n];
    switch (rng() % 4) {
      case 0: {  // find
        dbgriplhdl *h = nullptr;
        int found = 0;
        ASSERT_EQ(dbgriplf_find(ctx(), n.c_str(), uint16_t(n.size()), nullptr, 4, &h, &found), 1);
        EXPECT_EQ(found, md.cached ? 1 : 0);
        if (h) md.finds.push_back(h);
        break;
      }
      case 1:  // store when not cached
        if (!md.cached) {
          md.store = make(ctx(), n);
          ASSERT_NE(md.store, nullptr) << repo.take_errors();
          md.cached = true;
          md.storelive = true;
        }
        break;
      case 2: {  // release one reference
        dbgriplhdl **slot = nullptr;
        // With both kinds of reference live a coin decides, so they are released in varying order.
        // With one kind it takes that one, and with none the step does nothing.
        if (!md.finds.empty() && (rng() % 2 || !md.store)) {
          slot = &md.finds.back();
        } else if (md.store) {
          slot = &md.store;
        }
        if (!slot) break;
        // The call gets the address of a local copy, and the model is updated afterwards; slot
        // still points into the model to tell which reference went.
        dbgriplhdl *h = *slot;
        ASSERT_EQ(dbgriplfr_free_ref(ctx(), &h), 1);
        if (slot == &md.store)
          md.store = nullptr;
        else
          md.finds.pop_back();
        break;
      }
      case 3:  // purge: only an entry nobody holds goes
        dbgc_protect(ctx(), [&] { dbgrippvc_purge_view_cache(ctx(), n.c_str()); });
        if (!md.cached) {
          EXPECT_EQ(repo.take_errors(), "");
        } else if (md.finds.empty() && !md.store) {
          EXPECT_EQ(repo.take_errors(), "");
          md.cached = false;
        } else {
          EXPECT_NE(repo.take_errors().find("dbgriplpe_purge_entry_1"), std::string::npos);
        }
        break;
    }
    // References are alike: the store's hold (no pin) goes with the last.
    size_t refs_now = md.finds.size() + (md.store ? 1 : 0);
    if (refs_now == 0) md.storelive = false;
    if (md.cached) {
      // Two finds and the store's reference give 3 holds and 2 pins. If the store's handle is then
      // freed, two references remain and count as 2 holds and 1 pin, because the hold without a
      // pin goes with the last reference.
      int holds = int(refs_now), pins = holds - (md.storelive ? 1 : 0);
      ASSERT_EQ(counts(n), std::make_pair(pins, holds)) << "step " << step << " " << n;
      uint16_t refs = uint16_t(md.finds.size() + (md.store ? 1 : 0));
      // Any live handle will do for the check, as all of them lead to the same entry and its
      // single refcnt.
      dbgriplhdl *h = md.store ? md.store : md.finds.empty() ? nullptr : md.finds.back();
      if (h) {
        ASSERT_EQ(h->refcnt, refs);
      }
    } else {
      ASSERT_EQ(counts(n).first, -1);
    }
  }
  for (auto &[n, md] : m) {
    // Every remaining reference is given back before the final count; a view still cached then has
    // to read (0, 0).
    for (auto *h : md.finds) dbgriplfr_free_ref(ctx(), &h);
    if (md.store) dbgriplfr_free_ref(ctx(), &md.store);
    if (md.cached) {
      EXPECT_EQ(counts(n), std::make_pair(0, 0)) << n;
    }
  }
}

TEST_F(ViewDef, HundredAndFirstViewEvictsTheLeastRecentlyReleased) {
  // The numbers below depend on this capacity: 100 views fill every slot, and view100 is the first
  // without one.
  ASSERT_EQ(cache()->cap[4], 100);
  std::vector<dbgriplhdl *> held;
  for (int i = 0; i < 100; ++i) {
    dbgriplhdl *h = make(ctx(), "view" + std::to_string(i));
    ASSERT_NE(h, nullptr) << repo.take_errors();
    held.push_back(h);
  }
  // Every slot held: the 101st has nowhere to go.
  EXPECT_EQ(make(ctx(), "view100"), nullptr);
  EXPECT_NE(repo.take_errors().find("dbgric_create_entry_2"), std::string::npos);
  // Released in order: view0 went first and is the one evicted.
  for (auto *&h : held) ASSERT_EQ(dbgriplfr_free_ref(ctx(), &h), 1);
  dbgriplhdl *n = make(ctx(), "view100");
  ASSERT_NE(n, nullptr) << repo.take_errors();
  dbgriplfr_free_ref(ctx(), &n);
  EXPECT_EQ(counts("view0").first, -1);
  // Exactly one entry made room: view1 to view99 are still there next to view100, all idle.
  for (int i = 1; i <= 100; ++i) EXPECT_EQ(counts("view" + std::to_string(i)), std::make_pair(0, 0)) << i;
}

// ---------------------------------------------------------------------------
// User views.

class UserView : public ViewDef {
 protected:
  void SetUp() override {
    ViewDef::SetUp();
    // The base set-up comes first because it checks that the repository opened. Views read
    // incident and problem data and are themselves stored in VIEW and VIEWCOL, so these relations
    // have to exist before any test creates one.
    for (uint32_t rid : {2u, 3u, uint32_t(DBGRIPV_RID_VIEW), uint32_t(DBGRIPV_RID_VIEWCOL)}) ASSERT_EQ(itt::create_cat(ctx(), rid), "");
  }
  // The list only points to the caller's strings, so they have to outlive it. The function is
  // static because the captureless lambdas of the kill test call it without an object.
  static dbgripcl cols(const std::vector<const char *> &names) {
    dbgripcl cl;
    memset(&cl, 0, sizeof cl);
    for (const char *n : names) {
      cl.names[cl.count] = n;
      cl.flags[cl.count++] = 1;
    }
    return cl;
  }
  std::string create(const char *name, const std::string &sel, const std::vector<const char *> &names,
                     int replace = 0, int pub = 0) {
    // Returns "" on success and otherwise the newest error, so a test can compare the outcome and
    // the reason in one step.
    dbgripcl cl = cols(names);
    if (dbgripcv_create_view_full(ctx(), name, sel.c_str(), &cl, replace, pub) != 1) return rt::newest_error(ctx());
    return "";
  }
  // The stored view as "text|col,col" or "none".
  std::string stored(const char *name, dbgripviewrec *out = nullptr) {
    // The result is assembled as a string of its own while the heap is alive, so it can be used
    // after the heap is gone. When no view is found or the read fails, out is left as it was.
    Heap h(ctx());
    dbgripviewrec rec;
    dbgripcl cl;
    int rc = 0;
    if (dbgc_protect(ctx(), [&] { rc = dbgripgvt_get_view_text(ctx(), h.h, name, &rec, &cl); }))
      return "error " + rt::newest_error(ctx());
    if (!rc) return "none";
    if (out) *out = rec;
    std::string s = std::string(rec.text, rec.textlen) + "|";
    // A position without a name prints as "?", so a gap in the column list shows up in the
    // comparison instead of being passed over.
    for (uint16_t i = 0; i < cl.count; ++i) s += std::string(i ? "," : "") + (cl.names[i] ? cl.names[i] : "?");
    return s;
  }
  std::vector<std::pair<uint64_t, uint32_t>> viewcol_rows() {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbgripvcolrec r;
    for (;;) {
      // No predicate is given, so the rows of all views are returned and leftovers of a dropped or
      // replaced view would show.
      if (!dbgrip_relation_iterator(ctx(), &it, DBGRIPV_RID_VIEWCOL, nullptr, 1, &r, nullptr)) {
        ADD_FAILURE() << rt::newest_error(ctx());
        break;
      }
      // The end is told by a flag in the iterator while the call itself succeeds, so it is tested
      // before r is used; at that point r holds no new row.
      if (it.flags & DBGRIPIT_EOD) break;
      out.push_back({r.obj_id, r.order_id});
    }
    return out;
  }
};

// Two columns here and one in kSel1, so that replacing one by the other has to remove a column row
// as well as change the text.
const char kSel[] = "select incident_id, problem_id from incident";
const char kSel1[] = "select problem_id from problem";

TEST_F(UserView, CreateTwiceReplaceWithFewerColumnsAndDrop) {
  ASSERT_EQ(create("MYV", kSel, {"A", "B"}), "");
  dbgripviewrec rec;
  EXPECT_EQ(stored("MYV", &rec), std::string(kSel) + "|A,B");
  EXPECT_EQ(rec.scope, 0u);
  EXPECT_EQ(rec.version, 1u);
  EXPECT_NE(rec.ctimelen, 0);
  uint64_t id = rec.obj_id;
  // Twice without replace: refused, nothing changed.
  EXPECT_EQ(create("MYV", kSel1, {"C"}).substr(0, 6), "48328(");
  EXPECT_EQ(stored("MYV"), std::string(kSel) + "|A,B");
  // Replace with fewer columns: same id, exactly the new columns.
  ASSERT_EQ(create("MYV", kSel1, {"C"}, 1, 1), "");
  EXPECT_EQ(stored("MYV", &rec), std::string(kSel1) + "|C");
  EXPECT_EQ(rec.obj_id, id);
  EXPECT_EQ(rec.scope, 1u);
  // A single row at position 0: the row for position 1 of the old two-column view is gone, and the
  // replacement has kept the id.
  EXPECT_EQ(viewcol_rows(), (std::vector<std::pair<uint64_t, uint32_t>>{{id, 0}}));
  // A second view gets a new id.
  ASSERT_EQ(create("OTHER", kSel1, {"X"}), "");
  dbgripviewrec o;
  stored("OTHER", &o);
  EXPECT_NE(o.obj_id, id);
  // Drop: rows and columns gone; a second drop is 48339.
  ASSERT_EQ(dbgripdv_drop_view(ctx(), "MYV", 0), 1) << rt::newest_error(ctx());
  // The view row and its column rows go together; what remains in VIEWCOL belongs to OTHER.
  EXPECT_EQ(stored("MYV"), "none");
  EXPECT_EQ(viewcol_rows(), (std::vector<std::pair<uint64_t, uint32_t>>{{o.obj_id, 0}}));
  EXPECT_EQ(dbgripdv_drop_view(ctx(), "MYV", 0), 0);
  EXPECT_EQ(rt::newest_error(ctx()), "48339('MYV')");
  // Purge only touches no row.
  ASSERT_EQ(dbgripdv_drop_view(ctx(), "OTHER", 1), 1);
  EXPECT_EQ(stored("OTHER"), std::string(kSel1) + "|X");
}

// A replacing text that cannot be built leaves the stored view and its
// cached definition's source as they were.
TEST_F(UserView, BadReplaceKeepsTheOldView) {
  ASSERT_EQ(create("KEEP", kSel, {"A", "B"}), "");
  const struct {
    std::string sel;
    std::vector<const char *> cols;
  } bad[] = {
      {"select from where", {"A"}},
      {"select nvl(toupper(problem_key), 'x') from problem", {"A"}},
      {"select " + std::string(31, 'q') + ".x from problem", {"A"}},
  };
  for (const auto &b : bad) {
    std::string e = create("KEEP", b.sel, b.cols, 1);
    EXPECT_NE(e, "") << b.sel;
    EXPECT_EQ(stored("KEEP"), std::string(kSel) + "|A,B") << b.sel;
  }
  // The parse of the stored view still gives the old definition.
  Heap h(ctx());
  dbgripri def;
  memset(&def, 0, sizeof def);
  def.rid = DBGRIP_RID_END;
  ASSERT_EQ(pvc(ctx(), h.h, "KEEP", &def), "");
  EXPECT_EQ(def.fcnt, 2);
  EXPECT_STREQ(def.fifp[1].fname, "B");
}

TEST_F(UserView, OverlongNamesAndTextsAreRefusedBeforeWriting) {
  // The words take 18 and 14 characters, 32 in all, so 4968 blanks bring the text to 5000. Padding
  // with blanks changes the length but not the meaning.
  std::string longsel = "select incident_id" + std::string(5000 - 32, ' ') + " from incident";
  ASSERT_EQ(longsel.size(), 5000u);
  EXPECT_EQ(create("BIG", longsel, {"A"}), "48499('BIG',5000)");
  std::string name65(65, 'N');
  EXPECT_EQ(create(name65.c_str(), kSel1, {"A"}).substr(0, 6), "48499(");
  // Here the words take 17 and 13 characters, so 3771 blanks give 3801, one more than the longest
  // text accepted.
  std::string sel3801 = "select problem_id" + std::string(3801 - 30, ' ') + " from problem";
  ASSERT_EQ(sel3801.size(), 3801u);
  EXPECT_EQ(create("BIG", sel3801, {"A"}), "48499('BIG',3801)");
  // Refused creates leave nothing behind, in the view relation or among the columns.
  EXPECT_EQ(stored("BIG"), "none");
  EXPECT_TRUE(viewcol_rows().empty());
  // At the limits it is stored.
  std::string sel3800 = sel3801;
  // Position 20 lies in the run of blanks, which starts at 17, so the same select is left with
  // 3800 characters.
  sel3800.erase(20, 1);
  std::string name64(64, 'N');
  ASSERT_EQ(create(name64.c_str(), kSel1, {"A"}), "");
  ASSERT_EQ(create("BIG", sel3800, {"A"}), "");
  EXPECT_EQ(stored(name64.c_str()), std::string(kSel1) + "|A");
  EXPECT_EQ(stored("BIG"), sel3800 + "|A");
}

TEST_F(UserView, ParsedThroughTheCacheUntilReplaced) {
  ASSERT_EQ(create("CV", kSel, {"A", "B"}), "");
  dbgripviewrec rec;
  stored("CV", &rec);
  // The first round parses the stored text and caches the result, the second is served from the
  // cache. Both have to give the same definition and leave no pin or hold behind.
  for (int round = 0; round < 2; ++round) {
    Heap h(ctx());
    dbgripri def;
    memset(&def, 0, sizeof def);
    def.rid = DBGRIP_RID_END;
    ASSERT_EQ(pvc(ctx(), h.h, "CV", &def), "");
    EXPECT_EQ(def.objid, uint32_t(rec.obj_id));
    EXPECT_EQ(def.fcnt, 2);
    EXPECT_STREQ(def.fifp[0].fname, "A");
    EXPECT_EQ(def.vifp->cat, nullptr);
    EXPECT_EQ(counts("cv"), std::make_pair(0, 0));
  }
  ASSERT_EQ(create("CV", kSel1, {"Z"}, 1), "");
  // Replacing the view took its definition out of the cache. Were it left there, the next parse
  // would still return columns A and B.
  EXPECT_EQ(counts("cv").first, -1);
  Heap h(ctx());
  dbgripri def;
  memset(&def, 0, sizeof def);
  def.rid = DBGRIP_RID_END;
  ASSERT_EQ(pvc(ctx(), h.h, "CV", &def), "");
  EXPECT_EQ(def.fcnt, 1);
  EXPECT_STREQ(def.fifp[0].fname, "Z");
  // A name with no view text is no view, and nothing is cached for it.
  int rc = -1;
  // rc starts at -1, so the 0 checked below shows that the parse returned normally and did not
  // raise.
  EXPECT_EQ(pvc(ctx(), h.h, "NOSUCH", &def, &rc), "no view");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(counts("nosuch").first, -1);
}

TEST_F(UserView, ColumnsReadBackInPositionOrder) {
  ASSERT_EQ(dbgripicv_internal_create_view(
                ctx(), "ORD", "create or replace view ORD (c0, c1, c2) as select problem_id, problem_key, rowcnt from problem", 0, 1),
            1)
      << rt::newest_error(ctx());
  dbgripviewrec rec;
  ASSERT_EQ(stored("ORD", &rec), "select problem_id, problem_key, rowcnt from problem|c0,c1,c2");
  uint64_t id = rec.obj_id;
  dbgrippred dp;
  // The column rows of this one view are deleted through a bound id, leaving its VIEW row, so that
  // they can be put back in a different order.
  dbgrippredi_init_pred_2(&dp, DBGRIP_NOPRED, "obj_id = :1");
  dbgrippred_add_bind(ctx(), &dp, &id, 8, DBGRM_T_SEQ, 1);
  ASSERT_EQ(dbgrip_dmldrv(ctx(), DBGRIP_ACT_DELETE, DBGRIPV_RID_VIEWCOL, nullptr, &dp, nullptr, nullptr), 1);
  // Inserted as 2, 0, 1, the rows no longer lie in position order; reading them back as k0,k1,k2
  // shows that order_id places the names and not the order of the rows.
  for (uint32_t pos : {2u, 0u, 1u}) {
    dbgripvcolrec c;
    memset(&c, 0, sizeof c);
    c.obj_id = id;
    c.order_id = pos;
    snprintf(c.name, sizeof c.name, "k%u", pos);
    c.namelen = 2;
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    ASSERT_EQ(dbgrip_insdrv(ctx(), &it, DBGRIPV_RID_VIEWCOL, &c, 1), 1) << rt::newest_error(ctx());
  }
  EXPECT_EQ(stored("ORD"), "select problem_id, problem_key, rowcnt from problem|k0,k1,k2");
  // A position the column list cannot hold is refused.
  dbgripvcolrec c;
  memset(&c, 0, sizeof c);
  c.obj_id = id;
  c.order_id = 70;
  memcpy(c.name, "bad", 3);
  c.namelen = 3;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  ASSERT_EQ(dbgrip_insdrv(ctx(), &it, DBGRIPV_RID_VIEWCOL, &c, 1), 1);
  EXPECT_NE(stored("ORD").find("dbgripgvt_1"), std::string::npos);
}

TEST_F(UserView, NameCheck) {
  struct Case {
    const char *name;
    int legal;
  } cases[] = {{"incident", 0}, {"INCIDENT", 0}, {"vincident", 0}, {"dfw_x", 0},
               {"DFW_Y", 0},    {"myview", 1},   {"dfwx", 1}};
  for (const Case &c : cases) {
    // Starting from -1 shows a result that was never written, which 0 could not.
    int legal = -1;
    ASSERT_EQ(dbgripln_legal_name(ctx(), c.name, 0, &legal), 1);
    EXPECT_EQ(legal, c.legal) << c.name;
  }
  int legal = -1;
  // With the third argument 1 the question is reversed: the name has to exist already, so
  // "incident" is now legal and an unknown name makes the call fail with an error.
  EXPECT_EQ(dbgripln_legal_name(ctx(), "incident", 1, &legal), 1);
  EXPECT_EQ(legal, 1);
  EXPECT_EQ(dbgripln_legal_name(ctx(), "nosuch", 1, &legal), 0);
  EXPECT_NE(repo.take_errors().find("dbgripln_missing"), std::string::npos);
}

// A child replacing or dropping a view is killed at its n-th write; after
// the rollback of what it left, the view reads back wholly as before or
// wholly changed, its columns with it.
TEST_F(UserView, KilledAtAnyWriteLeavesTheOldOrTheNewView) {
  const std::string old_view = std::string(kSel) + "|A,B";
  const struct {
    const char *what;
    // A plain function pointer, so the changes are lambdas without captures and get the child's
    // context as an argument.
    int (*change)(dbgc *);
    std::string after;
    size_t cols_after;
  } cases[] = {
      {"replace",
       [](dbgc *c) {
         dbgripcl cl = cols({"C"});
         return dbgripcv_create_view_full(c, "MYV", kSel1, &cl, 1, 0);
       },
       std::string(kSel1) + "|C", 1},
      {"drop", [](dbgc *c) { return dbgripdv_drop_view(c, "MYV", 0); }, "none", 0},
  };
  for (const auto &c : cases) {
    int kills = 0, olds = 0;
    bool finished = false;
    // The kill moves one write further each round until the child gets through without being hit.
    // The bound only keeps the loop finite; reaching it leaves finished false and fails the test.
    for (int at = 1; at < 400 && !finished; ++at) {
      for (uint32_t rid : {uint32_t(DBGRIPV_RID_VIEW), uint32_t(DBGRIPV_RID_VIEWCOL)})
        ASSERT_EQ(itt::create_cat(ctx(), rid), "");
      // Every round starts from the same two-column view. The create does not ask for replacement,
      // so it also proves that the relations set up just before hold no MYV.
      ASSERT_EQ(create("MYV", kSel, {"A", "B"}), "");
      dbgripviewrec before;
      ASSERT_EQ(stored("MYV", &before), old_view);
      // The child's transaction number comes from the shared sequence,
      // never one the parent has stamped pages with.
      int st = xt::killed_child(repo.base(), at,
                                [&](rt::Repo &child) { return c.change(child.ctx()) == 1 ? 0 : 3; });
      ASSERT_NE(st, -1);
      // A child that exits by itself ran the whole change, and its code 0 means that the change
      // succeeded. Any other end has to be the SIGKILL.
      if (WIFEXITED(st)) {
        ASSERT_EQ(WEXITSTATUS(st), 0) << c.what << " " << at;
        finished = true;
      } else {
        ASSERT_EQ(WTERMSIG(st), SIGKILL) << c.what << " " << at;
        ++kills;
        // The killed child could not undo its own writes, so the parent rolls them back before it
        // reads anything.
        ASSERT_EQ(dbgrmxcr_rollback(ctx(), 0), 1) << rt::newest_error(ctx()) << c.what << " " << at;
      }
      // The child changed the relations from another process, so a definition the parent may have
      // cached is dropped before the view is read again.
      dbgrippvc_purge_view_cache(ctx(), "MYV");
      dbgripviewrec rec;
      std::string got = stored("MYV", &rec);
      ASSERT_TRUE(got == old_view || got == c.after) << c.what << " killed at write " << at << ": " << got;
      if (finished) {
        EXPECT_EQ(got, c.after) << c.what;
      }
      // No column row of another view or a half-written list is left.
      std::vector<std::pair<uint64_t, uint32_t>> want;
      // The old view has two column rows; otherwise the replacement has one and the drop none.
      // They are compared with the whole of VIEWCOL, so a stray row fails as well as a missing
      // one.
      size_t ncols = got == old_view ? 2 : c.cols_after;
      for (uint32_t i = 0; i < ncols; ++i) want.push_back({before.obj_id, i});
      if (got == old_view) ++olds;
      if (got != "none") {
        EXPECT_EQ(rec.obj_id, before.obj_id) << c.what << " " << at;
      }
      EXPECT_EQ(viewcol_rows(), want) << c.what << " " << at;
    }
    EXPECT_TRUE(finished) << c.what;
    // Guards against a test that passes without testing: the change has to be interrupted at
    // several writes, and at least one kill has to bring the old view back.
    EXPECT_GE(kills, 3) << c.what;
    EXPECT_GE(olds, 1) << c.what;
  }
}

TEST_F(ViewDef, TemporaryViewIdsNeverRepeat) {
  std::set<uint64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint64_t id = 0;
    ASSERT_EQ(dbgripvo_view_objid(ctx(), &id), 1);
    // insert reports false for a value already in the set, so a repeat fails at the very id that
    // came twice.
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
