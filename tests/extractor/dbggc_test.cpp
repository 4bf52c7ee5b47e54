// General-configuration capture: the groups, one typed record per item,
// categories, a failing source, the switch in the options word and the
// generic source.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbggc.h"
#include "diag/trace/dbga.h"
#include "diag/trace/dbgt.h"
#include "kernel/kge.h"

namespace {

// Library id of the fixture's context.
constexpr uint32_t kLib = 5;
// Separate library id for the test's own source rows, so they can be registered and removed
// without touching the generic source.
constexpr uint32_t kTestLib = 12;

// A record of the disk road with its typed arguments decoded.
struct Rec {
  // Only the low four bits of the record's kind word.
  uint8_t kind;
  std::string text;                  // the trace-point text after the file and line
  std::vector<std::string> vals;
  // Runs parallel to vals: the attribute id of each value, or 0 for an argument that is not an
  // attribute.
  std::vector<uint32_t> gids;
};
// Records in the order they were written, shared by the hook that fills it and the tests that read
// it.
std::vector<Rec> g_recs;

// Stands in for the disk writer. Each of the n arguments starts with a descriptor word: the low
// four bits give the type and the next four the kind. The value follows, then a length for counted
// strings, then an id for attributes.
void take_rec(dbgc *, const dbgtDiskRec *r, int n, va_list *ap) {
  Rec x;
  x.kind = r->kind_dbgtDiskRec & 0xf;
  const char *t = r->text_dbgtDiskRec ? r->text_dbgtDiskRec : "";
  // Only the first separator is cut at. A group heading has a second one after its title, which
  // stays in the text and shows up in the expected strings.
  const char *sep = std::strchr(t, '\x01');
  x.text = sep ? sep + 1 : t;
  va_list aq;
  // Reading from a copy leaves the caller's argument list where it was.
  va_copy(aq, *ap);
  for (int i = 0; i < n; ++i) {
    uint32_t word = uint32_t(va_arg(aq, int));
    uint32_t type = word & 0xf;
    if (type == DBGA_T_UB4) {
      x.vals.push_back(std::to_string(uint32_t(va_arg(aq, int))));
    } else if (type == DBGA_T_STR) {
      const char *p = va_arg(aq, const char *);
      x.vals.push_back(p ? p : "");
    } else if (type == DBGA_T_CSTR) {
      const char *p = va_arg(aq, const char *);
      // The length comes as its own argument after the pointer and bounds the copy, so no
      // terminator is relied on.
      int len = va_arg(aq, int);
      x.vals.push_back(std::string(p, size_t(len)));
    } else {
      ADD_FAILURE() << "unexpected argument type " << type;
      // An unknown type has an unknown size, so nothing after it could be read in step. The record
      // is kept with the values decoded so far.
      break;
    }
    // The id is on the list only for attributes; taking it for other kinds would shift the
    // arguments that follow.
    x.gids.push_back(((word >> 4) & 0xf) == DBGA_KIND_ATTR ? uint32_t(va_arg(aq, int)) : 0u);
  }
  va_end(aq);
  g_recs.push_back(x);
}

// Diverts disk records into g_recs for the lifetime of the object and starts with an empty list.
class DiskWatch {
 public:
  DiskWatch() : saved_(dbgt_disk_seam) {
    g_recs.clear();
    // Only this entry of the seam changes; the destructor puts the whole saved seam back.
    dbgt_disk_seam.rec = take_rec;
  }
  ~DiskWatch() { dbgt_disk_seam = saved_; }

 private:
  dbgtDiskSeam saved_;
};

// Sources of the test library.
int src_items(dbgc *, void *state, const char *source) {
  auto *st = static_cast<dbggcCapState *>(state);
  // Length 0 means the whole text.
  dbggcAddConfItem(st, 0, source, "a1", 0, "v1", 0);
  dbggcAddConfItem(st, DBGGC_CAT_UT, source, "ut", 0, "x", 0);
  // Explicit lengths cut both texts: 3 of "abcdef" and 2 of "123456" come out as abc=12.
  dbggcAddConfItem(st, 5, source, "abcdef", 3, "123456", 2);
  return 1;
}
int src_empty(dbgc *, void *, const char *) { return 1; }
int src_fails(dbgc *ctx, void *state, const char *source) {
  dbggcAddConfItem(static_cast<dbggcCapState *>(state), 0, source, "before", 0, "error", 0);
  // The error leaves the callback from here, so there is no return value, and the item added
  // before it has already been captured.
  kgesec1(ctx->gp, dbgc_fac(ctx), 49301, KGE_STR("test source"));
}
const DBGGCSourceDef kItems = {0, src_items, "items"};
const DBGGCSourceDef kEmpty = {0, src_empty, "empty"};
const DBGGCSourceDef kFails = {0, src_fails, "fails"};
const DBGGCSourceDef kNoCb = {0, nullptr, "no callback"};

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(kLib);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    // A table is still registered only if tab_ is set. It is removed while the context it was
    // registered through still exists.
    if (tab_) dbgfcsIlcsUnRegister(ctx, kTestLib, DBGF_KIND_GCSOURCE, tab_);
    dbgc_destroy_diagctx(kLib, &ctx);
  }
  void sources(const void *const *tab, uint32_t rows) {
    // Kept because unregistering names the same table again.
    tab_ = tab;
    // The row count includes the null row that each table here starts with.
    dbgfcsIlcsRegister(ctx, kTestLib, DBGF_KIND_GCSOURCE, 1, sizeof(DBGGCSourceDef), rows, tab);
  }
  // The records of the test library's sources only (the generic source
  // of library 1 comes first).
  std::vector<Rec> after_generic() {
    std::vector<Rec> v;
    bool in_generic = false;
    for (const Rec &r : g_recs) {
      // Records are dropped from the generic group's begin up to and including the next end
      // record, so that group must not contain a nested one.
      if (r.kind == DBGT_KIND_DUMP_B && !r.vals.empty() && r.vals[0] == "generic GC") in_generic = true;
      if (in_generic) {
        if (r.kind == DBGT_KIND_DUMP_E) in_generic = false;
        continue;
      }
      v.push_back(r);
    }
    return v;
  }
  // Flattens item records to "[category]name=value;" so that one string comparison checks content
  // and order.
  std::string items(const std::vector<Rec> &v) {
    std::string s;
    for (const Rec &r : v)
      if (r.kind == DBGT_KIND_PLAIN && r.vals.size() == 3) s += "[" + r.vals[0] + "]" + r.vals[1] + "=" + r.vals[2] + ";";
    return s;
  }
  dbgc *ctx = nullptr;
  const void *const *tab_ = nullptr;
};

TEST_F(Capture, GroupsItemsAndCategories) {
  static const void *const tab[] = {nullptr, &kItems, &kNoCb, &kEmpty};
  sources(tab, 4);
  DiskWatch w;
  ASSERT_EQ(dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL), 1);
  std::vector<Rec> v = after_generic();
  // Capture begin, "items" begin, two items, its end, "empty" begin and end, capture end. The row
  // without a callback adds nothing.
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0].kind, DBGT_KIND_DUMP_B);
  EXPECT_EQ(v[0].text, "General Configuration\x01========= General Configuration ========\n");
  EXPECT_EQ(v[1].kind, DBGT_KIND_DUMP_B);
  EXPECT_EQ(v[1].text, "General Configuration Source\x01--------- GC Source: [%s] --------\n");
  EXPECT_EQ(v[1].vals, std::vector<std::string>{"items"});
  EXPECT_EQ(v[1].gids, std::vector<uint32_t>{DBGGC_ATTR_SOURCE});
  // Lengths 0 take the whole texts; the unit-test item stays out.
  EXPECT_EQ(v[2].text, "[%04u]: %s=%s\n");
  EXPECT_EQ(v[2].gids, (std::vector<uint32_t>{DBGGC_ATTR_CATEGORY, DBGGC_ATTR_NAME, DBGGC_ATTR_VALUE}));
  EXPECT_EQ(items(v), "[0]a1=v1;[5]abc=12;");
  EXPECT_EQ(v[4].kind, DBGT_KIND_DUMP_E);
  // A source without a callback is skipped; one without items has an
  // empty group.
  EXPECT_EQ(v[5].vals, std::vector<std::string>{"empty"});
  EXPECT_EQ(v[6].kind, DBGT_KIND_DUMP_E);
  EXPECT_EQ(v[7].kind, DBGT_KIND_DUMP_E);
  EXPECT_EQ(v[7].text, "========= End of General Configuration ========\n");
  // The unit-test capture takes only category 1024.
  g_recs.clear();
  EXPECT_EQ(dbggcUTDumpGC(ctx, nullptr), 1u);
  // The unfiltered list is used here, so this also shows that the generic source has no item in
  // category 1024.
  EXPECT_EQ(items(g_recs), "[1024]ut=x;");
  // The action of all categories.
  g_recs.clear();
  EXPECT_EQ(dbggcDumpGC(ctx, nullptr), 1u);
  EXPECT_EQ(items(after_generic()), "[0]a1=v1;[5]abc=12;");
}

TEST_F(Capture, AFailingSourceEndsTheCapture) {
  static const void *const tab[] = {nullptr, &kFails, &kItems};
  sources(tab, 3);
  DiskWatch w;
  EXPECT_EQ(dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL), 0);
  std::string errs = dt::stack_text(ctx->gp);
  EXPECT_NE(errs.find("49301"), std::string::npos) << errs;
  // The error text has been read, so the error is reset before the capture runs again below.
  kgeres_where(ctx->gp, "test");
  std::vector<Rec> v = after_generic();
  // Capture begin, source begin, one item, the source's error end, capture end. kItems comes later
  // in the table and is never reached.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(items(v), "[0]before=error;");
  EXPECT_EQ(v[3].kind, DBGT_KIND_DUMP_E);
  EXPECT_EQ(v[3].text, "Error in GC Source: %d\n");
  // The end record of a failed source carries the error number.
  EXPECT_EQ(v[3].vals, std::vector<std::string>{"49301"});
  EXPECT_EQ(v[4].text, "========= End of General Configuration ========\n");
  // The action itself still answers 1.
  EXPECT_EQ(dbggcDumpGC(ctx, nullptr), 1u);
  kgeres_where(ctx->gp, "test");
}

TEST_F(Capture, OptionsSwitchItOff) {
  static const void *const tab[] = {nullptr, &kItems};
  sources(tab, 2);
  ASSERT_EQ(dbgc_iset_options(kLib, ctx, DBGGC_OPT_NOGC), 0);
  ASSERT_NE(ctx->iparams, nullptr);
  ASSERT_TRUE(ctx->iparams->options & DBGGC_OPT_NOGC);
  DiskWatch w;
  // Switched off counts as success: the answer stays 1 and no record is written. A null context is
  // answered the same way below.
  EXPECT_EQ(dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL), 1);
  EXPECT_EQ(dbggcUTDumpGC(ctx, nullptr), 1u);
  EXPECT_TRUE(g_recs.empty());
  EXPECT_EQ(dbggcCaptureConfigCat(nullptr, DBGGC_CAT_ALL), 1);
}

TEST_F(Capture, CategoryChoice) {
  struct Case {
    int32_t asked, cat;
    int want;
  } cases[] = {{-1, 0, 1}, {-1, 5, 1}, {-1, 1024, 0}, {1024, 1024, 1}, {1024, 0, 0}, {5, 5, 1}, {5, 6, 0}};
  for (const Case &c : cases) {
    dbggcCapState st{ctx, c.asked, 0};
    EXPECT_EQ(dbggcShouldCapCategory(&st, c.cat), c.want) << c.asked << " " << c.cat;
  }
  EXPECT_EQ(dbggcShouldCapCategory(nullptr, 0), 0);
}

TEST_F(Capture, TheGenericSource) {
  DiskWatch w;
  ASSERT_EQ(dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL), 1);
  struct utsname u;
  // The system is asked directly, so the expected values do not depend on the code under test.
  ASSERT_EQ(uname(&u), 0);
  std::string s = items(g_recs);
  // Values without their line ends.
  EXPECT_NE(s.find(std::string("[0]item 1=System name:\t") + u.sysname + ";"), std::string::npos) << s;
  EXPECT_NE(s.find(std::string("[0]item 2=Node name:\t") + u.nodename + ";"), std::string::npos) << s;
  EXPECT_EQ(s.find('\n'), std::string::npos) << s;
  ASSERT_FALSE(g_recs.empty());
  // Record 0 opens the capture, so record 1 is the first source group.
  EXPECT_EQ(g_recs[1].vals, std::vector<std::string>{"generic GC"});
}

}  // namespace

namespace {

// The capture walks the sources in registry order, skips rows without a
// callback and stops at a failing one.
TEST_F(Capture, SourcesRunInRegistryOrder) {
  struct Case {
    std::vector<const void *> rows;
    std::vector<std::string> groups;
    int result;
  } cases[] = {
      {{nullptr, &kItems, &kNoCb, &kEmpty}, {"items", "empty"}, 1},
      {{nullptr, &kEmpty, &kItems}, {"empty", "items"}, 1},
      {{nullptr, &kNoCb}, {}, 1},
      {{nullptr, &kEmpty, &kFails, &kItems}, {"empty", "fails"}, 0},
  };
  for (Case &c : cases) {
    // The rows belong to the case, which stays alive until they are unregistered at the end of the
    // pass.
    sources(c.rows.data(), uint32_t(c.rows.size()));
    DiskWatch w;
    EXPECT_EQ(dbggcCaptureConfigCat(ctx, DBGGC_CAT_ALL), c.result);
    // A failing pass leaves its error behind; it is reset before the next table is tried.
    if (!c.result) kgeres_where(ctx->gp, "test");
    std::vector<std::string> got;
    // Source groups are told from the capture's own heading by their attribute id. A failing
    // source is listed too, because its group opens before its callback runs.
    for (const Rec &r : after_generic())
      if (r.kind == DBGT_KIND_DUMP_B && r.gids == std::vector<uint32_t>{DBGGC_ATTR_SOURCE}) got.push_back(r.vals[0]);
    EXPECT_EQ(got, c.groups);
    dbgfcsIlcsUnRegister(ctx, kTestLib, DBGF_KIND_GCSOURCE, tab_);
    // Clearing this keeps TearDown from unregistering the same table a second time.
    tab_ = nullptr;
  }
}

}  // namespace
