// The definition registry, components, products and the compiled-in
// definition tables of the framework and the kernel layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "dbgc_testenv.h"
#include "support/testutil.h"
#include "diag/core/dbgfcs.h"
#include "diag/core/dbgfco.h"
#include "diag/core/dbgfilcs.h"
#include "diag/core/dbgfps.h"
#include "diag/core/kgdb.h"
#include "kernel/kgg.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(5);
    // Stops SetUp before ctx is dereferenced if no context could be made.
    ASSERT_NE(ctx, nullptr);
    gp = ctx->gp;
    ctx->typed_out = dt::typed_out;
  }
  void TearDown() override { EXPECT_EQ(dbgc_rls_diagctx(5, &ctx), 0); }

  // Runs f under dt::caught and returns the text of the error it raised, such as 48001(name:args).
  // The string stays empty when f raises nothing, so comparing with "" asserts success.
  std::string err_of(std::function<void()> f) {
    std::string e;
    dt::caught(gp, f, &e);
    return e;
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so it is in place
  // for the whole life of the context.
  dt::Capture cap;
  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
};

// A gid packs library, kind and index as lib << 24 | kind << 16 | index. For library 4, kind 12
// and index 2 that gives 0x04000000 + 0x000c0000 + 2 = 0x40c0002, and the three accessors take it
// apart again.
TEST_F(Registry, GidEncodingAndLookupByGid) {
  EXPECT_EQ(dbgfGid(1, 5, 1), 0x1050001u);
  EXPECT_EQ(dbgfGid(1, 22, 1), 0x1160001u);
  EXPECT_EQ(dbgfGid(4, 12, 2), 0x40c0002u);
  EXPECT_EQ(dbgfGidLib(0x40c0002), 4u);
  EXPECT_EQ(dbgfGidKind(0x40c0002), 12u);
  EXPECT_EQ(dbgfGidIndex(0x40c0002), 2u);

  auto *c = static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, 0x1050001));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "diag_zrv");
  // A gid that names no definition yields null and raises nothing. This covers gid 0, the unused
  // index 0, an index past the end (0x1b is 27, the last component is 0x1a = 26) and a row without
  // a table.
  EXPECT_EQ(dbgfcsIlcsGetDef(ctx, 0), nullptr);
  EXPECT_EQ(dbgfcsIlcsGetDef(ctx, 0x1050000), nullptr);          // index 0
  EXPECT_EQ(dbgfcsIlcsGetDef(ctx, 0x105001b), nullptr);          // past 26 components
  EXPECT_EQ(dbgfcsIlcsGetDef(ctx, dbgfGid(9, 5, 1)), nullptr);   // nothing registered

  auto *a = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, 0x40c0002));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "dumpKGERing");
  EXPECT_STREQ(a->desc, "Dump contents of KGE ring buffer");
  auto *e = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, 0x1160002));
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "simerr");
  EXPECT_EQ(e->kflags, 0x802u);
  auto *kg = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, 0x4160001));
  ASSERT_NE(kg, nullptr);
  EXPECT_STREQ(kg->name, "kg_event");
  EXPECT_EQ(kg->kflags, 0xau);
  EXPECT_EQ(kg->vbsize, 28u);
  EXPECT_EQ(kg->nparams, 5u);
  // The call-stack trace's target component.
  auto *kgds = static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, 0x4050010));
  ASSERT_NE(kgds, nullptr);
  ASSERT_NE(kgds->prefixes, nullptr);
  EXPECT_STREQ(kgds->prefixes[0], "kgds");
  EXPECT_EQ(kgds->parent, 0x4050001u);
}

// A library must lie in 1 to 19 and a kind must be below 29. Unlike an unknown index, a value
// outside these bounds is raised as an error, whose arguments are the failed check, the offending
// value and the limit.
TEST_F(Registry, RangeViolationsAreNamedInternalErrors) {
  struct Case {
    uint32_t gid;
    const char *want;
  } cases[] = {
      {dbgfGid(0, 5, 1), "48001(dbgfcsGetRegisterDef:1,0,20)"},
      {dbgfGid(20, 5, 1), "48001(dbgfcsGetRegisterDef:1,20,20)"},
      {dbgfGid(1, 29, 1), "48001(dbgfcsGetRegisterDef:2,29,29)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(err_of([&] { dbgfcsIlcsGetDef(ctx, c.gid); }), c.want) << std::hex << c.gid;
  // The cursor holds a component gid (kind 5) while the walk asks for kind 16. A cursor belongs to
  // the kind it was started with, so a walk of another kind has to begin from 0.
  uint32_t cursor = 0x1050001;
  EXPECT_EQ(err_of([&] { dbgfcsIlcsGetNextDef(ctx, 16, 1, &cursor); }),
            "48001(dbgfcsIlcsGetNextDef:1,5,5)");
  cursor = 0;
  EXPECT_EQ(err_of([&] { dbgfcsIlcsGetNextDef(ctx, 5, 20, &cursor); }),
            "48001(dbgfcsIlcsGetNextDef:2,20,20)");
  // Registration finds its row through dbgfcsGetRegisterDef, so a bad library is reported under
  // that name and not under dbgfcsIlcsRegister.
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 0, 5, 1, 8, 1, nullptr); }),
            "48001(dbgfcsGetRegisterDef:1,0,20)");
}

TEST_F(Registry, IterationOverAllLibrariesInOrder) {
  std::vector<uint32_t> gids;
  // Zero starts a walk. Each call stores the gid of the definition it returns, and the call that
  // finds nothing more puts the cursor back to 0, so the same variable can start another walk.
  uint32_t cursor = 0;
  while (dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, DBGF_ALL_LIBS, &cursor)) gids.push_back(cursor);
  EXPECT_EQ(cursor, 0u);
  std::vector<uint32_t> want;
  // Libraries come in ascending order and indexes ascend within each one: 26 components of library
  // 1, then 20 of library 4, 46 gids in all.
  for (uint32_t i = 1; i <= 26; ++i) want.push_back(dbgfGid(1, 5, i));
  for (uint32_t i = 1; i <= 20; ++i) want.push_back(dbgfGid(4, 5, i));
  // Other tests of the process may have registered further libraries.
  ASSERT_GE(gids.size(), want.size());
  // Cuts off what higher-numbered libraries may have added, leaving the part whose content is
  // known.
  gids.resize(want.size());
  EXPECT_EQ(gids, want);

  // Empty entries are skipped; one library only.
  static const OpDef op = {0, "only_op", "d", nullptr};
  // Four slots with only index 2 filled. The walk must return gid (12, 16, 2) first, so skipping
  // empty slots does not renumber the definitions. The table is static because the registry keeps
  // its address after the test ends.
  static const void *const sparse[] = {nullptr, nullptr, &op, nullptr};
  dbgfcsIlcsRegister(ctx, 12, DBGF_KIND_OPER, 1, sizeof(OpDef), 4, sparse);
  cursor = 0;
  EXPECT_EQ(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_OPER, 12, &cursor), &op);
  EXPECT_EQ(cursor, dbgfGid(12, 16, 2));
  EXPECT_EQ(dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_OPER, 12, &cursor), nullptr);
  EXPECT_EQ(cursor, 0u);
}

// The caller passes the length separately, and it must equal the length of the stored name.
// "BREVINX" with length 6 therefore finds BREVIN, while length 7 does not, and "diag_zr" with 7
// does not match as a prefix of diag_zrv.
TEST_F(Registry, LookupsByNameIgnoreCaseAndNeedEqualLength) {
  const void *def = nullptr;
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, "DIAG_ZRV", 8, &def), 0x1050001u);
  EXPECT_STREQ(static_cast<const CompDef *>(def)->name, "diag_zrv");
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, "diag_zr", 7, &def), 0u);
  // A failed search also overwrites the output pointer with null, so the definition found by the
  // previous call cannot be mistaken for a result.
  EXPECT_EQ(def, nullptr);
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, nullptr, 0, &def), 0u);
  // The output pointer may be null when only the gid is wanted.
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 12, 4, "DumpKgeRing", 11, nullptr), 0x40c0002u);
  EXPECT_EQ(dbgfcsNameToGid(ctx, 16, "korvi", "Destroy"), dbgfGid(1, 16, 25));
  EXPECT_EQ(dbgfcsNameToGid(ctx, 16, "NOLIB", "destroy"), 0u);
  EXPECT_EQ(dbgfcsSearchLibByName(ctx, "brevin", 6), 4u);
  EXPECT_EQ(dbgfcsSearchLibByName(ctx, "BREVINX", 7), 0u);
  EXPECT_EQ(dbgfcsSearchLibByName(ctx, "BREVINX", 6), 4u);
  EXPECT_STREQ(dbgfcsLibName(ctx, 13), "QUARN1");
  // Library numbers outside 1 to 19 give null here, whereas the gid lookups raise an error for
  // them.
  EXPECT_EQ(dbgfcsLibName(ctx, 0), nullptr);
  EXPECT_EQ(dbgfcsLibName(ctx, 20), nullptr);

  // With 256, library 1 first, then the libraries of the default group.
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, "kghalo", 6, nullptr), 0u);
  // The default group decides whether library 4 takes part in a 256 search. Group 1 makes kghalo
  // visible as 0x4050003, and switching to group 2 hides it again although its table stays
  // registered.
  dbgc_setx_def_libgrp(ctx, 1);
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, "kghalo", 6, nullptr), 0x4050003u);
  dbgc_setx_def_libgrp(ctx, 2);
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, 5, 256, "kghalo", 6, nullptr), 0u);
}

// The text may be null, a library, a component or library.component. Success with gid 0 means that
// no single component was named. On failure lib tells how far parsing got: 4 when BREVIN was known
// but lacks the component, 0 for an unknown library, 256 when no library was given.
TEST_F(Registry, ParseName) {
  struct Case {
    const char *text;
    int result;
    uint32_t lib;
    uint32_t gid;
  } cases[] = {
      {nullptr, 1, 256, 0},
      {"KORVI", 1, 1, 0},
      {"brevin", 1, 4, 0},
      {"KORVI.diag_zrv", 1, 1, 0x1050001},
      {"korvi.DIAG_HVD", 1, 1, 0x1050002},
      {"BREVIN.diag_zrv", 0, 4, 0},
      {"NOLIB.diag_zrv", 0, 0, 0},
      {"diag_events", 1, 1, 0x1050011},
      {"no_such_comp", 0, 256, 0},
  };
  for (const Case &c : cases) {
    // Starting both outputs at 99, a value no row expects, shows that they are written on failure
    // as well.
    uint32_t lib = 99, gid = 99;
    EXPECT_EQ(dbgfcsParseName(ctx, 5, c.text, &lib, &gid), c.result) << (c.text ? c.text : "NULL");
    EXPECT_EQ(lib, c.lib) << (c.text ? c.text : "NULL");
    EXPECT_EQ(gid, c.gid) << (c.text ? c.text : "NULL");
  }
}

TEST_F(Registry, SameTableTwiceCountsReferencesOtherTableIsRefused) {
  // r points at the live registry row, so later registrations show through it without another
  // lookup.
  const RegDef *r = dbgfcsGetRegisterDef(ctx, 1, DBGF_KIND_COMP);
  uint32_t before = r->refcnt;
  // Making the fixture's context has already registered library 1, hence at least one reference.
  ASSERT_GE(before, 1u);
  // Registers library 1's tables a second time. The row sees the same table address and only
  // counts one more reference; table and count stay as they were.
  dbgfilcsRegister(ctx);
  EXPECT_EQ(r->refcnt, before + 1);
  // The count includes the unused slot 0, so 27 stands for 26 components.
  EXPECT_EQ(r->count, 27u);
  EXPECT_EQ(r->tab, dbgfilcsCompDefTab);

  static const OpDef op = {0, "x", "d", nullptr};
  // The row holds 27 entries. A different table with 28 fails check 1 and one with 3 fails check
  // 2, so a foreign table is refused whether it is larger or smaller, and the row keeps its first
  // table.
  static const void *const bigger[28] = {nullptr, &op};
  static const void *const smaller[3] = {nullptr, &op};
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 1, 5, 1, sizeof(CompDef), 28, bigger); }),
            "48001(dbgfcsIlcsRegister:1)");
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 1, 5, 1, sizeof(CompDef), 3, smaller); }),
            "48001(dbgfcsIlcsRegister:2)");
  EXPECT_EQ(r->tab, dbgfilcsCompDefTab);
}

TEST_F(Registry, DuplicateNamesAreRefusedWhenAsked) {
  // Without the option a table with a repeated name registers quietly.
  static const OpDef d1 = {0, "dup_op", "first", nullptr};
  static const OpDef d2 = {0, "dup_op", "second", nullptr};
  static const void *const quiet[] = {nullptr, &d1, &d2};
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 17, 16, 1, sizeof(OpDef), 3, quiet); }), "");

  // Uniqueness checking is an option of the context, so it affects only registrations made from
  // here on.
  ASSERT_EQ(dbgc_iset_options(5, ctx, DBGC_OPT_UNIQUE_NAMES), 0);
  // The repeated names sit at indexes 1 and 3 with an empty slot between them, so the check has to
  // step over null entries and compare more than neighbours.
  static const void *const within[] = {nullptr, &d1, nullptr, &d2};
  dt::seen().trace.clear();
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 19, 16, 1, sizeof(OpDef), 4, within); }),
            "48001(dbgfcsCheckNameUniqueness:1,dup_op,Operations,ZELMA,ZELMA)");
  // The two dumps, then the internal error's own incident dump.
  EXPECT_EQ(dt::seen().trace.rfind("First definition\nOperation dup_op (flg=0)\n"
                                   "Duplicated definition\nOperation dup_op (flg=0)\n"
                                   "Starting a Diag Context default dump (level=3)\n",
                                   0),
            0u)
      << dt::seen().trace;

  // Across libraries: library 1's names clash with every library's, the
  // others' only within a library group.
  static const ImptDef im = {0, "Diag Utest Impact", 3, 0, "again"};
  static const void *const cross[] = {nullptr, &im};
  // The error names the library being registered first (7, PELKO) and then the one that already
  // holds the name (1, KORVI).
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 7, 17, 1, sizeof(ImptDef), 2, cross); }),
            "48001(dbgfcsCheckNameUniqueness:1,Diag Utest Impact,Impacts,PELKO,KORVI)");
  static const ImptDef g1 = {0, "Group Impact", 3, 0, "one"};
  static const ImptDef g2 = {0, "Group Impact", 3, 0, "two"};
  static const void *const grp1[] = {nullptr, &g1};
  static const void *const grp2[] = {nullptr, &g2};
  // Library 10 registers quietly, as nobody else has the name yet. Library 16 of the same group
  // then clashes with it.
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 10, 17, 1, sizeof(ImptDef), 2, grp1); }), "");
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 16, 17, 1, sizeof(ImptDef), 2, grp2); }),
            "48001(dbgfcsCheckNameUniqueness:1,Group Impact,Impacts,YKT,GORLE)");
  // A library of another group does not clash with the kernel's names.
  static const AttrDef at = {0, "kgh_heap", "%p", nullptr, "again"};
  static const void *const other_group[] = {nullptr, &at};
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 8, 6, 1, sizeof(AttrDef), 2, other_group); }), "");
  // Names differing only in case are not duplicates here.
  static const OpDef u1 = {0, "case_op", "a", nullptr};
  static const OpDef u2 = {0, "CASE_OP", "b", nullptr};
  static const void *const cased[] = {nullptr, &u1, &u2};
  // The check compares names exactly, although lookups by name ignore case, so both of these
  // entries can be registered together.
  EXPECT_EQ(err_of([&] { dbgfcsIlcsRegister(ctx, 16, 16, 1, sizeof(OpDef), 3, cased); }), "");
}

TEST_F(Registry, FrameworkAndKernelTablesRegisterWithoutDuplicates) {
  // A fresh registry check over every kind of libraries 1 and 4.
  ASSERT_EQ(dbgc_iset_options(5, ctx, DBGC_OPT_UNIQUE_NAMES), 0);
  for (uint32_t kind = 5; kind < DBGF_KIND_COUNT; ++kind) {
    EXPECT_EQ(err_of([&] { dbgfcsCheckNameUniqueness(ctx, 1, kind); }), "") << kind;
    EXPECT_EQ(err_of([&] { dbgfcsCheckNameUniqueness(ctx, 4, kind); }), "") << kind;
  }
  // Each count includes the unused slot 0. The 26 entries of kind 16, for example, hold 25
  // operations, the last of which is gid (1, 16, 25).
  struct Row {
    uint32_t lib, kind, version, count;
  } rows[] = {{1, 5, 1, 27},  {1, 6, 1, 40},  {1, 7, 1, 2},   {1, 8, 1, 8},   {1, 9, 1, 2},
              {1, 10, 1, 1},  {1, 11, 1, 3},  {1, 12, 1, 14}, {1, 15, 1, 2},  {1, 16, 1, 26},
              {1, 17, 1, 3},  {1, 18, 3, 2},  {1, 19, 2, 3},  {1, 20, 2, 3},  {1, 21, 2, 2},
              {1, 22, 1, 12}, {1, 23, 1, 2},  {1, 26, 1, 5},  {1, 27, 1, 2},  {1, 28, 1, 1},
              {4, 5, 1, 21},  {4, 6, 1, 13},  {4, 7, 1, 1},   {4, 12, 1, 3},  {4, 18, 3, 1},
              {4, 22, 1, 3},  {4, 26, 1, 3},  {4, 28, 1, 1}};
  for (const Row &r : rows) {
    const RegDef *reg = dbgfcsGetRegisterDef(ctx, r.lib, r.kind);
    EXPECT_EQ(reg->version, r.version) << r.lib << "/" << r.kind;
    EXPECT_EQ(reg->count, r.count) << r.lib << "/" << r.kind;
    EXPECT_NE(reg->tab, nullptr) << r.lib << "/" << r.kind;
  }
  EXPECT_EQ(dbgfcsGetRegisterDef(ctx, 1, 5)->elsize, sizeof(CompDef));
}

TEST_F(Registry, DumpOfOneDefinition) {
  dt::seen().trace.clear();
  dbgfcsIlcsDumpDef(ctx, 0x1050007);
  const RegDef *reg = dbgfcsGetRegisterDef(ctx, 1, 5);
  // The table address and sizeof(CompDef) vary between builds and runs, so the expected text is
  // put together here. The gid is printed in decimal: 0x1050007 is 17104896 + 7 = 17104903.
  char tab[32];
  snprintf(tab, sizeof tab, "%p", static_cast<const void *>(reg->tab));
  EXPECT_EQ(dt::seen().trace,
            std::string("Dump IL-CTS Id=17104903 RelId=7\n"
                        "  Lib=1 Flg=0 Name=KORVI Desc=KORVI Library\n"
                        "  CS=5 Flg=0 Name=Components Desc=ILCS for Components\n"
                        "  RegDef: ver=1 sz=") +
                std::to_string(sizeof(CompDef)) + " count=27 tab=" + tab +
                "\nComponent diag_ilcts (flg=0 par=diag_fmwk)\n");
}

// The accessors take a bare gid and check its kind. Gid 0 gives a null name, but a gid of another
// kind raises an error with the kind found and the kind wanted, as in 22,5 for an event passed as
// a component.
TEST_F(Registry, ComponentAccessorsAndWrongKinds) {
  EXPECT_STREQ(dbgfcoName(ctx, 0x1050011), "diag_events");
  EXPECT_STREQ(dbgfcoDesc(ctx, 0x1050011), "Diagnostic Events");
  EXPECT_EQ(dbgfcoParent(ctx, 0x1050016), 0x1050015u);
  const char *const *p = dbgfcoPrefixes(ctx, 0x1050013);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p[3], "sdbgrfb");
  // A prefix list ends with a null pointer and carries no count, so readers must stop there.
  EXPECT_EQ(p[4], nullptr);
  EXPECT_EQ(dbgfcoName(ctx, 0), nullptr);
  EXPECT_STREQ(dbgfopName(ctx, dbgfGid(1, 16, 18)), "fail");
  EXPECT_STREQ(dbgimptGetName(ctx, dbgfGid(1, 17, 2)), "Diag Utest Impact2");
  // A null library name searches without naming a library, and case is ignored as in the other
  // name lookups.
  EXPECT_EQ(dbgfcoSearchByName(ctx, nullptr, "KGHSC"), 0x105001au);

  EXPECT_EQ(err_of([&] { dbgfcoName(ctx, 0x1160001); }), "48001(dbgfcoName:1,22,5)");
  EXPECT_EQ(err_of([&] { dbgfcoDesc(ctx, 0x1160001); }), "48001(dbgfcoDesc:1,22,5)");
  EXPECT_EQ(err_of([&] { dbgfcoParent(ctx, 0x1160001); }), "48001(dbgfcoParent:1,22,5)");
  EXPECT_EQ(err_of([&] { dbgfcoPrefixes(ctx, 0x1160001); }), "48001(dbgfcoPrefixes:1,22,5)");
  EXPECT_EQ(err_of([&] { dbgfopName(ctx, 0x1050001); }), "48001(dbgfopName:1,5,16)");
}

TEST_F(Registry, SubtreeWalk) {
  // Writes each visited component as name:depth. The root itself is not reported, its children
  // have depth 1, and the cursor must be back at 0 once the walk ends.
  auto walk = [&](uint32_t root) {
    std::string out;
    uint32_t cursor = 0, parent = 0, depth = 0;
    const char *name = nullptr;
    while (dbgfcoTreeGetNext(ctx, root, &cursor, &parent, &depth, &name, nullptr))
      out += std::string(name) + ":" + std::to_string(depth) + " ";
    EXPECT_EQ(cursor, 0u);
    return out;
  };
  EXPECT_EQ(walk(0x1050002), "hms_comp:1 hme_comp:1 hmi_comp:1 diag_hds:1 ");
  EXPECT_EQ(walk(0x1050001), "zrv_vw:1 ");
  // KGHALO:2 directly after KGH:1 shows that a component's descendants come before its next
  // sibling. The 27 characters compared are 6 + 9 + 10 for three entries plus the "KG" that begins
  // the fourth.
  EXPECT_EQ(walk(0x4050001).substr(0, 27), "KGH:1 KGHALO:2 KGLATCH:1 KG");
  EXPECT_EQ(walk(0x105000b), "");   // a leaf
  // The root is checked before walking: 0 fails check 1, and a gid that is not a component fails
  // check 2 with the kind found and the kind wanted.
  EXPECT_EQ(err_of([&] {
              uint32_t c = 0;
              dbgfcoTreeGetNext(ctx, 0, &c, nullptr, nullptr, nullptr, nullptr);
            }),
            "48001(dbgfcoTreeGetNext:1)");
  EXPECT_EQ(err_of([&] {
              uint32_t c = 0;
              dbgfcoTreeGetNext(ctx, 0x1160001, &c, nullptr, nullptr, nullptr, nullptr);
            }),
            "48001(dbgfcoTreeGetNext:2,22,5)");

  uint32_t cursor = 0, parent = 9;
  const char *name = "x", *desc = "x";
  int n = 0;
  while (dbgfcoGetNext(ctx, 1, &cursor, &parent, &name, &desc)) ++n;
  // The flat walk counts the 26 components of library 1. Its last call also clears parent, name
  // and desc, so values from the final component do not survive the loop.
  EXPECT_EQ(n, 26);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(desc, nullptr);
}

// Help for one component prints it and its subtree, indented two more spaces per level. The
// prefixes follow the description in parentheses, and the parentheses are left out for a component
// without any.
TEST_F(Registry, ComponentHelp) {
  dt::seen().trace.clear();
  EXPECT_EQ(dbgfcoHelp(ctx, "KORVI.diag_fmwk"), 0);
  EXPECT_EQ(dt::seen().trace,
            "\n"
            "  diag_fmwk                    Diagnostic Framework (dbgc)\n"
            "    diag_ilcts                 Diagnostic Inter-Library Compile-time Service (dbgf)\n"
            "    diag_attr                  Diagnostic Attributes Management\n"
            "    diag_comp                  Diagnostic Components Management\n");

  dt::seen().trace.clear();
  dbgfcoHelp(ctx, "diag_hvd");
  EXPECT_NE(dt::seen().trace.find("    diag_hds                   Diagnostic Directory and File "
                                  "Services (dbgrf, sdbgrf, sdbgrfu, sdbgrfb)\n"),
            std::string::npos);

  dt::seen().trace.clear();
  dbgfcoHelp(ctx, "nothing.here");
  EXPECT_EQ(dt::seen().trace,
            "\nError: \"nothing.here\" not a known component/library\n"
            "Use <component_name>, <library_name> or <library_name>.<component_name>");

  dt::seen().trace.clear();
  // With no name, the components are listed under a heading per library, library 1 ahead of
  // library 4.
  dbgfcoHelp(ctx, nullptr);
  const std::string &all = dt::seen().trace;
  size_t k = all.find("\nComponents in library KORVI:\n--------------------------\n");
  size_t b = all.find("\nComponents in library BREVIN:\n--------------------------\n");
  EXPECT_NE(k, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(k, b);
  EXPECT_EQ(all.find("QUARN"), std::string::npos);
  EXPECT_NE(all.find("  kghsc                        KGHSC Compact Stream (kghsc)\n"),
            std::string::npos);
  // Only top components head a tree.
  EXPECT_EQ(all.find("\n  diag_ilcts"), std::string::npos);
  EXPECT_NE(all.find("\n    diag_ilcts"), std::string::npos);
}

TEST_F(Registry, DumpCallbacksOfComponentsOperationsImpacts) {
  dt::seen().trace.clear();
  dbgfcoDumpDef(ctx, dbgfcsIlcsGetDef(ctx, 0x1050001));
  // Each dump callback accepts null and prints a (NULL) line instead of reading the definition.
  dbgfcoDumpDef(ctx, nullptr);
  dbgfopDumpDef(ctx, dbgfcsIlcsGetDef(ctx, dbgfGid(1, 16, 6)));
  dbgfopDumpDef(ctx, nullptr);
  dbgimptDumpDef(ctx, dbgfcsIlcsGetDef(ctx, dbgfGid(1, 17, 1)));
  dbgimptDumpDef(ctx, nullptr);
  EXPECT_EQ(dt::seen().trace,
            "Component diag_zrv (flg=0)\nComponent (NULL)\n"
            "Operation allocate (flg=0)\nOperation (NULL)\n"
            "Impact  Name: Diag Utest Impact \nImpact flags: 0 \nImpact scope: 1 \n"
            "Impact  desc: Impact for diag unit testing \nImpact def: (NULL)\n");
}

TEST_F(Registry, FrameworkTableRows) {
  auto *op4 = static_cast<const OpDef *>(dbgfcsIlcsGetDef(ctx, dbgfGid(1, 16, 4)));
  ASSERT_NE(op4, nullptr);
  // This operation stands for two others, listed by gid and ended by 0.
  EXPECT_EQ(op4->ops[0], 0x1100001u);
  EXPECT_EQ(op4->ops[1], 0x1100002u);
  EXPECT_EQ(op4->ops[2], 0u);
  auto *trace = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, 0x1160001));
  ASSERT_EQ(trace->nparams, 8u);
  EXPECT_STREQ(trace->params[6]->name, "file");
  EXPECT_EQ(trace->params[6]->flags, 2u);
  EXPECT_EQ(trace->params[0]->nvalues, 7u);
  EXPECT_STREQ(trace->params[0]->values[6], "disable");
  EXPECT_EQ(trace->vbsize, 180u);
  auto *occ = static_cast<const EventDef *>(dbgfcsIlcsGetDef(ctx, 0x1160007));
  EXPECT_STREQ(occ->name, "occurence");
  EXPECT_EQ(occ->kflags, 0x500u);
  EXPECT_STREQ(occ->tparams[0]->name, "start_after");
  auto *pop = static_cast<const ActDef *>(dbgfcsIlcsGetDef(ctx, dbgfGid(1, 12, 5)));
  ASSERT_EQ(pop->nparams, 2u);
  EXPECT_EQ(pop->params[1]->type, uint32_t(DBGD_PRM_DERIVED));
  EXPECT_EQ(pop->params[1]->maxlen, 11u);
  auto *fr = static_cast<const dbgeFastRuleDef *>(dbgfcsIlcsGetDef(ctx, dbgfGid(4, 26, 2)));
  EXPECT_STREQ(fr->name, "dbge_gen_ilcs_kgeringrule");
  // Tables refer to one another by gid. This is the dumpKGERing action of library 4, so moving
  // that action to another index would leave the rule pointing elsewhere.
  EXPECT_EQ(fr->actids[0], 0x40c0002u);
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_TAG, 256, "DIAG_TAG_UNIT_TEST", 18, nullptr),
            0x1070001u);
  EXPECT_EQ(dbgfcsIlcsGetDefByName(ctx, DBGF_KIND_PKIMP, 256, "TVK 600 [bogus] [unittest] [PK]",
                                   31, nullptr),
            0x10f0001u);
  auto *map = static_cast<const UserIncActMapDef *>(dbgfcsIlcsGetDef(ctx, dbgfGid(1, 21, 1)));
  // The map joins entries of two other tables of library 1: index 2 of kind 20 (0x14) and index 1
  // of kind 18 (0x12).
  EXPECT_EQ(map->inctype, 0x1140002u);
  EXPECT_EQ(map->action, 0x1120001u);
}

TEST_F(Registry, ProductTypes) {
  // Product names are case-sensitive. "kalvo" is found among the compiled-in types with id 1,
  // while "KALVO" is unknown and gets a run-time type whose id is the hash of its name.
  const dbgfpsProdDef *k = dbgfps_get_proddef_by_name(ctx, "kalvo");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->id, 1u);
  EXPECT_EQ(dbgfps_lookup_ctproddef_by_id(4)->custafn, std::string("tolvik"));
  // The lookup functions answer an unknown id with null. dbgfps_get_proddef_by_id raises an error
  // for it instead, as the 999 case below shows.
  EXPECT_EQ(dbgfps_lookup_ctproddef_by_id(12), nullptr);

  // The name in capitals is another, run-time product type.
  const dbgfpsProdDef *big = dbgfps_get_proddef_by_name(ctx, "KALVO");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->id, kgghash("KALVO", 5, 0));
  EXPECT_EQ(big->svcmask, 0x7f9eu);
  EXPECT_EQ(big->custafn, nullptr);
  EXPECT_EQ(dbgfps_get_proddef_by_id(ctx, big->id), big);

  std::string e;
  dt::caught(gp, [&] { dbgfps_get_proddef_by_id(ctx, 999); }, &e);
  EXPECT_EQ(e, "48001(dbgfps_get_proddef_by_id:1,999)");

  struct Bad {
    uint32_t id;
    const char *name;
    const char *custafn;
    const char *want;
  };
  // Must stay alive as long as bad, which holds a pointer into it. Its 65 characters are one more
  // than the 64 allowed.
  const std::string long65(65, 'a');
  // A taken name gives 48007, and a taken or zero id gives 48008. Names may have 8 characters and
  // the custom function name 64, so 9 and 65 are just over the limits.
  const Bad bad[] = {
      {77, "kalvo", nullptr, "48007(kalvo)"},
      {1, "fresh", nullptr, "48008(1)"},
      {0, "fresh", nullptr, "48008(0)"},
      {78, "ninechars", nullptr, "48001(dbgfps_init_proddef:1,ninechars,9,8)"},
      {79, "custom", long65.c_str(), "48001(dbgfps_init_proddef:2,custom,65,64)"},
  };
  for (const Bad &b : bad) {
    EXPECT_EQ(dbgfps_define_product_type(ctx, b.id, b.name, 0x7ffe, 0, b.custafn), nullptr)
        << b.name;
    // A refused definition returns null and leaves its error on the stack instead of raising it,
    // so the text is read from there.
    EXPECT_EQ(dt::stack_text(gp), b.want) << b.name;
    // Clears the stack, so the next row sees only its own error.
    kgeres_where(gp, "test");
  }
  // The refused nine-character name has left no entry behind under its id.
  EXPECT_EQ(dbgfps_lookup_proddef_by_id(ctx, 78), nullptr);

  const dbgfpsProdDef *c = dbgfps_define_product_type(ctx, 80, "custom", 0x7ffe, 2, "my_alert");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->custafn, "my_alert");
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_name(ctx, "custom"), c);
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_name(ctx, "CUSTOM"), nullptr);
}

// A context keeps at most 64 run-time product types. A lookup counts as a use, and defining one
// more type takes over the node that has gone unused longest.
TEST_F(Registry, RunTimeProductTypesKeepTheMostRecentlyUsed) {
  std::vector<const dbgfpsProdDef *> defs;
  for (uint32_t i = 0; i < 64; ++i) {
    std::string name = "p" + std::to_string(i);
    defs.push_back(dbgfps_define_product_type(ctx, 1000 + i, name.c_str(), 0x7ffe, 0, nullptr));
    ASSERT_NE(defs.back(), nullptr);
  }
  // Using p0 makes p1 the least recently used.
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_id(ctx, 1000), defs[0]);
  const dbgfpsProdDef *n = dbgfps_define_product_type(ctx, 2000, "p64", 0x7ffe, 0, nullptr);
  ASSERT_NE(n, nullptr);
  // A definition pointer is therefore good only until its node is evicted: defs[1] now describes
  // p64 with id 2000, no longer p1.
  EXPECT_EQ(n, defs[1]);   // the node was reused
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_name(ctx, "p1"), nullptr);
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_id(ctx, 1001), nullptr);
  EXPECT_NE(dbgfps_lookup_rtproddef_by_name(ctx, "p0"), nullptr);
  EXPECT_NE(dbgfps_lookup_rtproddef_by_name(ctx, "p2"), nullptr);
  EXPECT_EQ(dbgfps_lookup_rtproddef_by_name(ctx, "p64")->id, 2000u);
}

TEST_F(Registry, ServicesAndFileExtensions) {
  // The answer depends on the product, the service and the mask together. Service 8 of product 1
  // is on with mask 0 and off with mask 1, and service 5 is on for product 1 but off for product
  // 3.
  struct Case {
    uint32_t prod, svc, mask;
    int want;
  } cases[] = {{3, 5, 0, 0}, {1, 5, 0, 1}, {1, 6, 2, 1}, {1, 1, 2, 0}, {1, 8, 1, 0},
               {2, 8, 1, 0}, {3, 8, 1, 0}, {11, 8, 1, 0}, {1, 8, 0, 1}, {8, 14, 1, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(dbgfps_is_svc_enabled_for_prod(ctx, c.prod, c.svc, c.mask), c.want)
        << c.prod << "/" << c.svc << "/" << c.mask;
  EXPECT_STREQ(dbgfps_get_svcdef_by_id(ctx, 14)->dir, "metadata");
  EXPECT_EQ(dbgfps_get_svcdef_by_id(ctx, 14)->extid, 17u);
  EXPECT_STREQ(dbgfcsFileExtGetDefById(ctx, 18)->ext, "tmp");
  EXPECT_EQ(dbgfcsFileExtGetDefById(ctx, 9)->flags, 1u);
  std::string e;
  dt::caught(gp, [&] { dbgfps_get_svcdef_by_id(ctx, 15); }, &e);
  // Services run from 1 to 14, so 15 and 0 are both refused. The error carries the name of the
  // inner function that does the range check.
  EXPECT_EQ(e, "48001(dbgfcsHvdSvcGetDefById:1,15)");
  dt::caught(gp, [&] { dbgfcsFileExtGetDefById(ctx, 0); }, &e);
  EXPECT_EQ(e, "48001(dbgfcsFileExtGetDefById:1,0)");
  dt::caught(gp, [&] { dbgfps_is_svc_enabled_for_prod(ctx, 1, 0, 0); }, &e);
  EXPECT_EQ(e, "48001(dbgfcsHvdSvcGetDefById:1,0)");

  // The list has no count and ends with a null pointer.
  const char *const *pfx = dbgfcsGetEMPrefixes();
  int n = 0;
  while (pfx[n]) ++n;
  EXPECT_EQ(n, 26);
  EXPECT_STREQ(pfx[12], "dbgc_dmp");
  // Without a repository part no service is enabled.
  EXPECT_EQ(dbgfcsHvdSvcEnab(ctx, 1), 0);
}

}  // namespace

TEST_F(Registry, UnregisterUndoesRegisterByReference) {
  static const OpDef op = {0, "unreg_op", "d", nullptr};
  static const void *const mine[2] = {nullptr, &op};
  // Same content as mine at a different address. The registry tells tables apart by address, which
  // the ignored unregister call below relies on.
  static const void *const other[2] = {nullptr, &op};
  // A row no other test has taken.
  uint32_t lib = DBGF_LIB_COUNT - 1;
  while (lib > 1 && dbgfcsGetRegisterDef(ctx, lib, DBGF_KIND_OPER)->tab) --lib;
  const RegDef *r = dbgfcsGetRegisterDef(ctx, lib, DBGF_KIND_OPER);
  // The search also stops at library 1, whose row is taken, so this catches the case that no free
  // row was found.
  ASSERT_EQ(r->tab, nullptr);
  // A walk over all libraries meets the row only while it is registered.
  auto walked = [&] {
    uint32_t cursor = 0;
    while (dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_OPER, DBGF_ALL_LIBS, &cursor))
      if (cursor == dbgfGid(lib, DBGF_KIND_OPER, 1)) return true;
    return false;
  };
  EXPECT_FALSE(walked());
  dbgfcsIlcsRegister(ctx, lib, DBGF_KIND_OPER, 1, sizeof(OpDef), 2, mine);
  EXPECT_TRUE(walked());
  dbgfcsIlcsRegister(ctx, lib, DBGF_KIND_OPER, 1, sizeof(OpDef), 2, mine);
  EXPECT_EQ(r->refcnt, 2u);
  // Unregistering with a table that is not the row's own changes nothing and raises nothing.
  dbgfcsIlcsUnRegister(ctx, lib, DBGF_KIND_OPER, other);   // not the registered table
  EXPECT_EQ(r->refcnt, 2u);
  // Two registrations need two unregistrations. The first only drops the count from 2 to 1 and the
  // definition stays reachable; the second empties the row.
  dbgfcsIlcsUnRegister(ctx, lib, DBGF_KIND_OPER, mine);
  EXPECT_EQ(r->refcnt, 1u);
  EXPECT_NE(dbgfcsIlcsGetDef(ctx, dbgfGid(lib, DBGF_KIND_OPER, 1)), nullptr);
  EXPECT_TRUE(walked());
  dbgfcsIlcsUnRegister(ctx, lib, DBGF_KIND_OPER, mine);
  EXPECT_EQ(r->tab, nullptr);
  EXPECT_EQ(r->refcnt, 0u);
  EXPECT_FALSE(walked());
  EXPECT_EQ(dbgfcsIlcsGetDef(ctx, dbgfGid(lib, DBGF_KIND_OPER, 1)), nullptr);
  // The count is unsigned, so lowering it below 0 would wrap to a huge value. On an empty row the
  // call leaves it at 0.
  dbgfcsIlcsUnRegister(ctx, lib, DBGF_KIND_OPER, mine);     // nothing left to undo
  EXPECT_EQ(r->refcnt, 0u);
  // Another table may now take the row.
  dbgfcsIlcsRegister(ctx, lib, DBGF_KIND_OPER, 1, sizeof(OpDef), 2, other);
  EXPECT_EQ(r->tab, other);
  EXPECT_TRUE(walked());
  // Leaves the row empty again for tests that run later.
  dbgfcsIlcsUnRegister(ctx, lib, DBGF_KIND_OPER, other);
  EXPECT_FALSE(walked());
}

// Without the recording hooks of the fixture, which are not made for
// several threads.
TEST(RegistryThreads, ContextsMadeInEightThreadsAtOnceKeepItIntact) {
  qt::TempDir base;
  // Reads the rows straight from the global table, since no context exists yet in this test.
  const RegDef *r = &dbgfcsRegDefTab[1][DBGF_KIND_COMP];
  const RegDef *k = &dbgfcsRegDefTab[4][DBGF_KIND_COMP];
  const uint32_t before = r->refcnt, kbefore = k->refcnt;
  constexpr int kThreads = 8;
  // ready and go form a starting gate: each thread reports in and spins until all eight are there,
  // so that their registrations overlap as much as possible.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Sized before the threads start, with one slot for each. No two threads write the same string,
  // so no lock is needed, and the main thread reads them only after the joins.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      ready++;
      while (!go.load()) {
      }
      dbgc *c = nullptr;
      if (dbgc_new_diagctx(5, &c) != 0 || !c) {
        errors[size_t(i)] = "new";
        return;
      }
      dbgc_iset_hvd_par(5, c, base.path().c_str(), 1, "prod", "inst");
      // The error text is taken from c->gp here because the release on the next line ends the
      // context.
      if (dbgc_init_all(5, c) != 0) errors[size_t(i)] = "init " + dt::stack_text(c->gp);
      if (dbgc_rls_diagctx(5, &c) != 0) errors[size_t(i)] += " release";
    });
  }
  while (ready.load() < kThreads) {
  }
  go = true;
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(errors[size_t(i)], "") << i;
  // All eight contexts are released by now, yet their references remain: releasing a context does
  // not unregister the tables. A lost update between threads would show up as a smaller sum.
  EXPECT_EQ(r->refcnt, before + kThreads);   // one reference per context
  EXPECT_EQ(k->refcnt, kbefore + kThreads);
  EXPECT_EQ(r->tab, dbgfilcsCompDefTab);
  EXPECT_EQ(r->ident, dbgfilcsCompDefTab);
  EXPECT_EQ(r->count, 27u);
  EXPECT_EQ(k->tab, kgdbilcsCompDefTab);
}
