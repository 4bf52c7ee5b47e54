// The incident context: the short-stack parser and the signalling frame,
// metadata filling and its statuses, component lookup, accessors and
// problem-key impacts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/core/dbgfps.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbge.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "kernel/kge.h"

namespace {

// The diagnostic context is made for and destroyed under kLib, while the definitions of these
// tests go in under kDefLib, so the lookups have to find definitions across libraries.
constexpr uint32_t kLib = 5;
constexpr uint32_t kDefLib = 12;

const char kLoc[] = "FILE:t LINE:1 FUNCTION:md() ID:dbgec*";

// Value callbacks: n values "v<i>", a failure, one value of 200 bytes.
template <int N>
int16_t cb_n(char *buf, uint32_t size) {
  // Values are packed back to back, each with its own terminator, so the callback hands over
  // "v0\0v1\0" and so on and returns how many there are. Sixty values take 10 * 3 + 50 * 4 = 230
  // bytes, which the buffer must hold.
  size_t at = 0;
  for (int i = 0; i < N; ++i) at += size_t(snprintf(buf + at, size - at, "v%d", i)) + 1;
  return N;
}
// A negative count is how a callback signals failure.
int16_t cb_fail(char *, uint32_t) { return -1; }
// The size argument is ignored, so the buffer must hold 201 bytes. The text is longer than the 128
// bytes a metadata value keeps, which forces the cut status.
int16_t cb_long(char *buf, uint32_t) {
  std::memset(buf, 'L', 200);
  buf[200] = 0;
  return 1;
}
int16_t cb_one(char *buf, uint32_t) {
  std::strcpy(buf, "x");
  return 1;
}
using Fn = void (*)(void);
template <class F>
Fn fn(F f) {
  // The definition tables hold one generic function pointer type. A pointer cast this way may only
  // be called after it is cast back to its real signature.
  return reinterpret_cast<Fn>(f);
}

// The last argument is the position in the registered table, so this id names kAttr[1], "md_attr".
constexpr uint32_t kAttrText = dbgfGid(kDefLib, DBGF_KIND_ATTR, 1);
// Position 0 is a placeholder in these tables, because real definitions are numbered from 1. The
// registered count includes it, hence 2 for a single attribute.
const AttrDef kAttr[] = {{0, nullptr, nullptr, nullptr, nullptr}, {0, "md_attr", "", nullptr, "md"}};
const void *const kAttrTab[] = {&kAttr[0], &kAttr[1]};

const char *const kPre1[] = {"zzq", nullptr};
// "zzqab" extends the "zzq" of the other component, so a name can match both and the longer one
// has to win. The 19-character prefix is longer than the names looked up by hand and must not
// match a name that is merely its beginning.
const char *const kPre2[] = {"zzqab", "zzqabcdefghijklmnop", nullptr};
const CompDef kComps[] = {{0, nullptr, nullptr, 0, nullptr},
                          {0, "zz_short", "", 0, kPre1},
                          {0, "zz_long", "", 0, kPre2}};
const void *const kCompTab[] = {&kComps[0], &kComps[1], &kComps[2]};

class MD : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(kLib);
    ASSERT_NE(ctx, nullptr);
    dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_ATTR, 1, sizeof(AttrDef), 2, kAttrTab);
    dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_COMP, 1, sizeof(CompDef), 3, kCompTab);
  }
  // The definitions are withdrawn while ctx still exists, since unregistering needs it. The
  // incident pointer is cleared because a test may have set it to a local that is gone by now.
  void TearDown() override {
    unkeys();
    dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_COMP, kCompTab);
    dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_ATTR, kAttrTab);
    ctx->gxk_incctx = nullptr;
    dbgc_destroy_diagctx(kLib, &ctx);
  }
  // Registers the keys as the test library's Metadata_Key table.
  void keys(std::vector<MDKeyDef> k) {
    // The old table has to be withdrawn before defs_ and tab_ are overwritten, because
    // unregistering passes the same tab_ storage that was registered.
    unkeys();
    defs_ = std::move(k);
    // The null entry takes position 0, so the first key given becomes definition 1 and two keys
    // register a count of 3.
    tab_.assign(1, nullptr);
    // These pointers lead into defs_, so that vector must not be changed or resized until unkeys
    // has run.
    for (auto &d : defs_) tab_.push_back(&d);
    dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_MDKEY, 1, sizeof(MDKeyDef), uint32_t(tab_.size()), tab_.data());
  }
  void unkeys() {
    // An empty tab_ means nothing is registered, so a second call, or the one from TearDown in a
    // test without keys, does nothing.
    if (!tab_.empty()) dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_MDKEY, tab_.data());
    tab_.clear();
  }
  dbgc *ctx = nullptr;
  std::vector<MDKeyDef> defs_;
  std::vector<const void *> tab_;
};

TEST_F(MD, ShortStackParser) {
  struct Case {
    const char *name;
    // Frames are listed innermost first and separated by "<-". Each is a name with optional
    // parentheses and an offset, neither of which belongs to the stored name.
    const char *stack;
    std::vector<std::string> funcs;
    // Index of the first frame that is not an error handler. In the second case kgesin and
    // kgeasnmierr are passed over, so dbgrmfoo at 2 is the signalling frame; where a lone handler
    // or no frame is found the index is 0.
    uint16_t sig;
  } cases[] = {
      {"one frame, an error handler", "kgesin()+12", {"kgesin"}, 0},
      {"handlers then a caller", "kgesin()+12<-kgeasnmierr()+4<-dbgrmfoo()+7<-main()+1",
       {"kgesin", "kgeasnmierr", "dbgrmfoo", "main"}, 2},
      {"all but the last in error handling", "kgesin()+12<-kgesec0()+4<-kgeX()+1", {"kgesin", "kgesec0", "kgeX"}, 2},
      {"offsets without parentheses", "abc+0x10<-def+0x20", {"abc", "def"}, 0},
      {"long name cut to 31", "a_very_long_function_name_that_goes_on_and_on()+1<-b()+2",
       {"a_very_long_function_name_that_", "b"}, 0},
      {"empty", "", {}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dbgemd_incctx icx;
    std::memset(&icx, 0, sizeof icx);
    dbgemdFillCompFunNamesInt(ctx, &icx, c.stack);
    std::vector<std::string> got;
    for (uint16_t i = 0; i < icx.nframes; ++i) got.emplace_back(icx.funcs[i]);
    EXPECT_EQ(got, c.funcs);
    EXPECT_EQ(dbgemdSignalFrame(&icx), c.sig);
  }
  // Fifty frames at most.
  std::string many;
  // Gives "f0()+1<-f1()+1" and so on up to f59, ten frames more than the context can hold.
  for (int i = 0; i < 60; ++i) many += (i ? "<-f" : "f") + std::to_string(i) + "()+1";
  dbgemd_incctx icx;
  std::memset(&icx, 0, sizeof icx);
  dbgemdFillCompFunNamesInt(ctx, &icx, many.c_str());
  EXPECT_EQ(icx.nframes, 50);
  // The surplus is dropped from the outer end: f0 to f49 stay and f50 to f59 are lost.
  EXPECT_STREQ(icx.funcs[49], "f49");
}

TEST_F(MD, AnOddSymbolIsKeptWholeAndWarnedOnce) {
  ASSERT_NE(ctx->fsga, nullptr);
  // The warned bit outlives a single parse and silences the warning, so it is cleared here in case
  // an earlier parse has already set it.
  ctx->fsga->flags = uint8_t(ctx->fsga->flags & ~DBGEMD_FSGA_WARNED);
  dt::Capture cap;
  dbgemd_incctx icx;
  std::memset(&icx, 0, sizeof icx);
  // Two symbols hold an unusual character, yet one warning is expected. The reported 4 belongs to
  // the first of them, whose dot is the fourth character of the stack.
  const char *stack = "foo.bar()+1<-baz$x+2<-ok()+3";
  dbgemdFillCompFunNamesInt(ctx, &icx, stack);
  ASSERT_EQ(icx.nframes, 3);
  EXPECT_STREQ(icx.funcs[0], "foo.bar");
  EXPECT_STREQ(icx.funcs[1], "baz$x");
  EXPECT_STREQ(icx.funcs[2], "ok");
  // The second parse of the same stack must not add another alert, now that the warned bit is set.
  dbgemdFillCompFunNamesInt(ctx, &icx, stack);
  const std::string &a = dt::seen().alert;
  std::string want = std::string("ERROR: Unable to normalize symbol name for the following short stack (at offset 4):\n") +
                     stack + "\n";
  size_t at = a.find(want);
  EXPECT_NE(at, std::string::npos) << a;
  // The search resumes just past the first message, so a hit here would be a repeated warning.
  EXPECT_EQ(a.find("Unable to normalize", at + want.size()), std::string::npos) << a;
  EXPECT_TRUE(ctx->fsga->flags & DBGEMD_FSGA_WARNED);
}

TEST_F(MD, LongestPrefixNamesTheComponent) {
  const char *name = nullptr;
  // Both "zzq" and "zzqab" start this name. The five-character match beats the three-character
  // one, which gives definition 2.
  EXPECT_EQ(dbgemdFindComp(ctx, "zzqabX", &name), dbgfGid(kDefLib, DBGF_KIND_COMP, 2));
  EXPECT_STREQ(name, "zz_long");
  EXPECT_STREQ(dbgemdFindCompName(ctx, "zzqX"), "zz_short");
  // A prefix longer than the name is skipped.
  EXPECT_STREQ(dbgemdFindCompName(ctx, "zzqabcd"), "zz_long");
  // A prefix counts only at the start of the name; the "zzq" at the end does not.
  EXPECT_EQ(dbgemdFindCompName(ctx, "nothing_here_zzq"), nullptr);
  EXPECT_EQ(dbgemdFindComp(ctx, nullptr, &name), 0u);
  // The name still pointed at "zz_long" from the first lookup, so this shows that a failed lookup
  // clears the output.
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(dbgemdIsFunErrHandle("kgesin"), 1);
  EXPECT_EQ(dbgemdIsFunErrHandle("dbgrmfoo"), 0);
  EXPECT_EQ(dbgemdIsFunErrHandle(nullptr), 0);
}

// Over every registered prefix: the name itself, one character more, one
// less, and the first character changed each find the component whose
// prefix is the longest one the name starts with (the first registered of
// equal ones), and an error-handling name is one starting with any of
// those prefixes.
TEST_F(MD, EveryRegisteredPrefixFindsItsComponent) {
  // The empty name and a single character are edge cases that the registered prefixes might not
  // produce.
  std::vector<std::string> names = {"", "x"};
  uint32_t cursor = 0;
  // The cursor starts at 0 and is advanced by each call. After a call it holds the id of the
  // definition just returned, which the reference search below uses as its expected answer.
  while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, DBGF_ALL_LIBS, &cursor)) {
    auto *c = static_cast<const CompDef *>(d);
    for (const char *const *p = c->prefixes; p && *p; ++p) {
      std::string v = *p;
      names.push_back(v);
      names.push_back(v + "q");
      if (!v.empty()) names.push_back(v.substr(0, v.size() - 1));
      // Flipping the lowest bit changes the first character to its neighbour, for example 'z' to
      // '{', so the rest of the prefix alone must not be enough for a match.
      if (!v.empty()) names.push_back(char(v[0] ^ 1) + v.substr(1));
    }
  }
  for (const char *const *p = dbgfcsGetEMPrefixes(); p && *p; ++p) {
    names.push_back(*p);
    names.push_back(std::string(*p) + "x");
  }
  // Guards against a test that passes because the registry is almost empty. The fixture's three
  // prefixes give 12 names and the two fixed ones make 14, so the others must come from further
  // definitions.
  ASSERT_GT(names.size(), 20u);
  for (const std::string &n : names) {
    size_t best = 0;
    uint32_t want = 0;
    const char *want_name = nullptr;
    uint32_t cur = 0;
    while (const void *d = dbgfcsIlcsGetNextDef(ctx, DBGF_KIND_COMP, DBGF_ALL_LIBS, &cur)) {
      auto *c = static_cast<const CompDef *>(d);
      for (const char *const *p = c->prefixes; p && *p; ++p) {
        size_t pl = strlen(*p);
        // The strict comparison keeps the first registered of equally long prefixes. As best
        // starts at 0, an empty prefix can never win.
        if (pl > best && n.compare(0, pl, *p) == 0 && pl <= n.size()) {
          best = pl;
          want = cur;
          want_name = c->name;
        }
      }
    }
    const char *name = nullptr;
    EXPECT_EQ(dbgemdFindComp(ctx, n.c_str(), &name), want) << n;
    EXPECT_EQ(name, want_name) << n;
    int handler = 0;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // starts-with test.
    for (const char *const *p = dbgfcsGetEMPrefixes(); p && *p; ++p) handler |= n.rfind(*p, 0) == 0;
    EXPECT_EQ(dbgemdIsFunErrHandle(n.c_str()), handler) << n;
  }
}

TEST_F(MD, MetadataStatuses) {
  struct Case {
    const char *name;
    std::vector<MDKeyDef> keys;
    int pushes;  // text values pushed under the attribute
    // The array takes fifty values. A callback key may fill it exactly and still be OK, while
    // fifty frame-context values already give DBGEMD_TOOMANY and 49 are the most that pass. A
    // frame-context key reached with the array full is passed over and the status stays OK.
    int status;
    uint16_t count;
  } cases[] = {
      {"sixty callback values", {{0, fn(cb_n<60>), 0, "k60", nullptr}}, 0, DBGEMD_TOOMANY, 50},
      {"exactly fifty", {{0, fn(cb_n<50>), 0, "k50", nullptr}}, 0, DBGEMD_OK, 50},
      {"fifty frame-context values of one key", {{0, nullptr, kAttrText, "kfc", nullptr}}, 50, DBGEMD_TOOMANY, 50},
      {"forty-nine frame-context values", {{0, fn(dbgemdNullMDCbf), kAttrText, "kfc", nullptr}}, 49, DBGEMD_OK, 49},
      {"a value cut, later keys filled",
       {{0, fn(cb_long), 0, "klong", nullptr}, {0, fn(cb_one), 0, "kone", nullptr}}, 0, DBGEMD_CUT, 2},
      {"a failing callback", {{0, fn(cb_fail), 0, "kfail", nullptr}, {0, fn(cb_one), 0, "kone", nullptr}}, 0,
       DBGEMD_CBFAIL, 1},
      {"a full array before a frame-context key",
       {{0, fn(cb_n<50>), 0, "k50", nullptr}, {0, nullptr, kAttrText, "kfc", nullptr}}, 3, DBGEMD_OK, 50},
  };
  // Sized once up front, so the strings whose data is pushed below neither move nor die before the
  // fill has read them.
  std::vector<std::string> texts(60);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    keys(c.keys);
    // Drops the values pushed for the previous case; otherwise the 49-value case would still see
    // the 50 before it.
    dbgecReset(ctx);
    for (int i = 0; i < c.pushes; ++i) {
      texts[size_t(i)] = "t" + std::to_string(i);
      ASSERT_EQ(dbgecPushPtr_int(ctx, kAttrText, texts[size_t(i)].data(), kLoc, nullptr), 1);
    }
    dbgemdMDVal arr[DBGEMD_MAX_MD];
    uint16_t n = 0;
    uint32_t pos = 0;
    EXPECT_EQ(dbgemdFillMDKeysValue(ctx, arr, DBGEMD_MAX_MD, &n, &pos), c.status);
    EXPECT_EQ(n, c.count);
    // A cut does not stop the fill: the 200 bytes are stored as 128 and the next key still gets
    // its value. The position is 0, which is the array slot of the cut value.
    if (c.status == DBGEMD_CUT) {
      EXPECT_EQ(arr[0].vallen, DBGEMD_VAL);
      EXPECT_EQ(std::string(arr[0].val, 128), std::string(128, 'L'));
      EXPECT_EQ(std::string(arr[1].key, arr[1].keylen), "kone");
      EXPECT_EQ(pos, 0u);
    }
    if (c.status == DBGEMD_CBFAIL) {
      // For a failing callback the position is the id of the key definition, not an array slot.
      // The key is the first in the list and so has number 1.
      EXPECT_EQ(pos, dbgfGid(kDefLib, DBGF_KIND_MDKEY, 1));
    }
    // Limits the check to the cases where the pushed values come first in the array. In the last
    // case the fifty callback values fill it and arr[0] is not a pushed text.
    if (c.pushes && c.keys.size() == 1) {
      // Newest first.
      EXPECT_EQ(std::string(arr[0].val, arr[0].vallen), "t" + std::to_string(c.pushes - 1));
      EXPECT_EQ(std::string(arr[0].key, arr[0].keylen), "kfc");
    }
  }
}

TEST_F(MD, FrameContextValuesAreReadByTheirKind) {
  // The 7 is the key's flags word, which must reappear in the filled values.
  keys({{7, nullptr, kAttrText, "kfc", nullptr}});
  dbgecReset(ctx);
  char raw[4] = {'a', 'b', 'c', 'd'};  // not terminated: read by its length
  std::string longtext(300, 'T');
  // The pushes are read back in reverse: the null pointer lands in slot 0, the long text in 1, the
  // three raw bytes in 2 and this number in 3.
  ASSERT_EQ(dbgecPushNum_int(ctx, kAttrText, -1234567890123LL, kLoc, nullptr), 1);
  ASSERT_EQ(dbgecPushPtrLen_int(ctx, kAttrText, raw, 3, kLoc, nullptr), 1);
  ASSERT_EQ(dbgecPushPtr_int(ctx, kAttrText, longtext.data(), kLoc, nullptr), 1);
  // A null pointer still takes a slot, as a value of length 0.
  ASSERT_EQ(dbgecPushPtr_int(ctx, kAttrText, nullptr, kLoc, nullptr), 1);
  dbgemdMDVal arr[DBGEMD_MAX_MD];
  uint16_t n = 0;
  uint32_t pos = 0;
  // The 300-character text alone causes this status; the other three values fit.
  EXPECT_EQ(dbgemdFillMDKeysValue(ctx, arr, DBGEMD_MAX_MD, &n, &pos), DBGEMD_CUT);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(arr[0].vallen, 0);
  EXPECT_EQ(std::string(arr[1].val, arr[1].vallen), std::string(128, 'T'));
  EXPECT_EQ(std::string(arr[2].val, arr[2].vallen), "abc");
  EXPECT_EQ(std::string(arr[3].val, arr[3].vallen), "-1234567890123");
  EXPECT_EQ(arr[3].flags, 7u);
}

TEST_F(MD, FillingAndAccessors) {
  // No incident context: neutral answers.
  EXPECT_EQ(dbgemdIsIncCtxActive(ctx), 0);
  EXPECT_EQ(dbgemdGetIncProbKey(ctx), nullptr);
  EXPECT_EQ(dbgemdGetIncImpacts(ctx), nullptr);
  EXPECT_EQ(dbgemdGetIncId(ctx), 0u);
  EXPECT_EQ(dbgemdGetIncSignalComp(ctx), 0u);
  EXPECT_EQ(dbgemdIsIncImpactName(ctx, "Diag Utest Impact"), 0);
  EXPECT_EQ(dbgemdAddIncMDKey(ctx, "k", "v", 0), 0);

  keys({{0, fn(cb_one), 0, "kone", nullptr}});
  dbgemd_incctx icx;
  std::memset(&icx, 0, sizeof icx);
  icx.iid = 42;
  // This problem key has impacts registered, which the impact checks below depend on.
  std::strcpy(icx.pkey, "TVK 600 [bogus] [unittest] [PK]");
  dbgex_errdesc d;
  std::memset(&d, 0, sizeof d);
  icx.desc = &d;
  uint32_t pos = 9;
  ASSERT_EQ(dbgemdFillIncCtx(ctx, &icx, &pos, 1), 0);
  EXPECT_EQ(icx.nmd, 1);
  EXPECT_GT(icx.nframes, 0);
  EXPECT_LT(icx.sigidx, icx.nframes);
  // The accessors answer from this pointer, so the context becomes the active incident only here.
  // It is a local, which is why TearDown resets the pointer.
  ctx->gxk_incctx = &icx;
  EXPECT_EQ(dbgemdIsIncCtxActive(ctx), 1);
  EXPECT_EQ(dbgemdGetIncId(ctx), 42u);
  EXPECT_EQ(dbgemdGetIncErrorDesc(ctx), &d);
  dbgemdMDVal *arr = nullptr;
  uint16_t n = 0;
  EXPECT_EQ(dbgemdGetIncMD(ctx, &arr, &n), 1);
  EXPECT_EQ(n, 1);
  // Both outputs are required, so a missing array pointer makes the call answer 0.
  EXPECT_EQ(dbgemdGetIncMD(ctx, nullptr, &n), 0);
  // Zero marks an empty impact slot and must not count as an impact the incident has.
  EXPECT_EQ(dbgemdIsIncImpact(ctx, 0), 0);
  EXPECT_EQ(dbgemdIsIncImpactName(ctx, "Diag Utest Impact"), 1);
  EXPECT_EQ(dbgemdIsIncImpactName(ctx, "Diag Utest Impact2"), 1);
  EXPECT_EQ(dbgemdIsIncImpactName(ctx, "no such impact"), 0);
  EXPECT_EQ(dbgemdIsFunNameOnStack(ctx, icx.funcs[0]), 1);
  EXPECT_EQ(dbgemdIsFunNameOnStack(ctx, "surely_not_a_frame"), 0);
  EXPECT_EQ(dbgemdIsFunNameSignal(ctx, icx.funcs[icx.sigidx]), 1);
  // A component name no library defines is never the signalling one, even
  // when the signalling frame has none.
  icx.comps[icx.sigidx] = 0;
  EXPECT_EQ(dbgemdCompNameIsSignal(ctx, "no_such_component"), 0);
  // Id 0 stands for no component, so it is not active even though the signalling frame holds
  // exactly that value now.
  EXPECT_EQ(dbgemdCompIsActive(ctx, 0), 0);
  // Names are looked up as the registry does; library 1's first two
  // components serve.
  const uint32_t c1 = dbgfGid(1, DBGF_KIND_COMP, 1), c2 = dbgfGid(1, DBGF_KIND_COMP, 2);
  auto *d1 = static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, c1));
  auto *d2 = static_cast<const CompDef *>(dbgfcsIlcsGetDef(ctx, c2));
  ASSERT_TRUE(d1 && d2);
  // Planting the id in the signalling frame makes the result independent of what the real walk
  // found. The checks on the second component need that no frame on the stack belongs to it.
  icx.comps[icx.sigidx] = c1;
  EXPECT_EQ(dbgemdCompNameIsSignal(ctx, d1->name), 1);
  EXPECT_EQ(dbgemdCompNameIsActive(ctx, d1->name), 1);
  EXPECT_EQ(dbgemdCompNameIsSignal(ctx, d2->name), 0);
  EXPECT_EQ(dbgemdCompNameIsActive(ctx, d2->name), 0);
  EXPECT_EQ(dbgemdGetIncSignalComp(ctx), c1);
  // Staged only with a staged incident handle.
  EXPECT_EQ(dbgemdIsIncStaged(ctx), 0);
  // Without the call stack: no frames.
  icx.nframes = 7;
  // The stale 7 must be reset by the fill itself. With no frames left, the signalling component is
  // 0 again although c1 was planted in its slot.
  ASSERT_EQ(dbgemdFillIncCtx(ctx, &icx, &pos, 0), 0);
  EXPECT_EQ(icx.nframes, 0);
  EXPECT_EQ(dbgemdGetIncSignalComp(ctx), 0u);
  // A metadata status stops the filling before stack and impacts.
  keys({{0, fn(cb_n<60>), 0, "k60", nullptr}});
  // Cleared so that a zero afterwards proves the impacts were never reached.
  std::memset(icx.impacts, 0, sizeof icx.impacts);
  EXPECT_EQ(dbgemdFillIncCtx(ctx, &icx, &pos, 1), DBGEMD_TOOMANY);
  EXPECT_EQ(icx.nmd, 50);
  EXPECT_EQ(icx.impacts[0], 0u);
}

}  // namespace

// Fills one incident context with the call stack at once and another with
// the stack taken after the flood decision, as phase I does, from the same
// caller: both walks start below it at the same depth.
extern "C" __attribute__((noinline)) void md_fill_twice(dbgc *ctx, dbgemd_incctx *now, dbgemd_incctx *later,
                                                       uint8_t *pending) {
  dbgex_errdesc d;
  std::memset(&d, 0, sizeof d);
  auto ic = std::make_unique<dbgeInvCtx>();
  std::memset(ic.get(), 0, sizeof *ic);
  ic->desc = &d;
  dbgexPopulateIncCtx(ctx, ic.get(), now);
  // A 1 asks for the walk to be put off. The fill turns it into 2 when a walk is due, or into 0
  // when a metadata status has stopped it.
  ic->stack_later = 1;
  dbgexPopulateIncCtx(ctx, ic.get(), later);
  *pending = ic->stack_later;
  EXPECT_EQ(later->nframes, 0);
  // Called directly from this function, like the fills above, so that the walk starts at the same
  // depth.
  dbgexPopulateIncStack(ctx, ic.get(), later);
  // With something left to do after the last call, the compiler cannot turn it into a tail call,
  // which would remove this function's frame from the walked stack.
  __asm__ volatile("" ::: "memory");
}

namespace {

TEST_F(MD, TheStackTakenAfterTheFloodDecisionIsTheSame) {
  auto now = std::make_unique<dbgemd_incctx>(), later = std::make_unique<dbgemd_incctx>();
  uint8_t pending = 0;
  md_fill_twice(ctx, now.get(), later.get(), &pending);
  EXPECT_EQ(pending, 2);
  ASSERT_GT(now->nframes, 1);
  EXPECT_EQ(later->nframes, now->nframes);
  EXPECT_EQ(later->sigidx, now->sigidx);
  bool caller = false;
  // Both counts bound the loop because a mismatch above does not end the test. The 16 characters
  // compared below are the length of "dbgexPopulateInc", so the Ctx and Stack variants count as
  // the same frame.
  for (uint16_t i = 0; i < now->nframes && i < later->nframes; ++i) {
    // The walking frame itself is one of the two fill functions; an
    // unoptimised build names it, so only its callers must match.
    if (std::strncmp(now->funcs[i], "dbgexPopulateInc", 16) == 0 &&
        std::strncmp(later->funcs[i], "dbgexPopulateInc", 16) == 0)
      continue;
    EXPECT_STREQ(later->funcs[i], now->funcs[i]) << i;
    EXPECT_EQ(later->comps[i], now->comps[i]) << i;
    // The name can be compared literally because the function has C linkage and is not mangled;
    // being kept out of line gives it a frame of its own.
    caller |= std::strcmp(now->funcs[i], "md_fill_twice") == 0;
  }
  EXPECT_TRUE(caller) << now->funcs[0];
  // The walk is not started from inside the fills themselves.
  EXPECT_STRNE(now->funcs[0], "dbgemdFillIncCtx");
  EXPECT_STRNE(later->funcs[0], "dbgemdFillIncStack");
  // A metadata status leaves no walk due.
  keys({{0, fn(cb_n<60>), 0, "k60", nullptr}});
  md_fill_twice(ctx, now.get(), later.get(), &pending);
  EXPECT_EQ(pending, 0);
  // The contexts are reused from the first call, so the frames found then must have been cleared
  // although this fill stops before the stack.
  EXPECT_EQ(now->nframes, 0);
}

TEST_F(MD, ProblemKeyImpacts) {
  const char *pk = "TVK 600 [bogus] [unittest] [PK]";
  const uint32_t i1 = dbgfGid(1, DBGF_KIND_IMPACT, 1), i2 = dbgfGid(1, DBGF_KIND_IMPACT, 2);
  dbgex_errdesc d;
  std::memset(&d, 0, sizeof d);
  // The nines show that every slot is written, including those that end up as 0.
  uint32_t imp[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(dbgepkiGetImpacts(ctx, pk, &d, imp), 1);
  EXPECT_EQ(std::vector<uint32_t>(imp, imp + 5), (std::vector<uint32_t>{i1, i2, 0, 0, i1}));
  EXPECT_EQ(dbgepkiGetImpacts(ctx, pk, nullptr, imp), 1);
  // The fifth slot depends on the error description: with one it was i1, without one it is 0, and
  // the key still counts as found.
  EXPECT_EQ(imp[4], 0u);
  // Without an output array the call only tells whether the key has impacts.
  EXPECT_EQ(dbgepkiGetImpacts(ctx, pk, &d, nullptr), 1);
  uint32_t untouched[5] = {5, 5, 5, 5, 5};
  // An unknown key answers 0 and leaves the caller's array as it was, so the result must be
  // checked before the array is read.
  EXPECT_EQ(dbgepkiGetImpacts(ctx, "TVK 600 [no such key]", &d, untouched), 0);
  EXPECT_EQ(untouched[0], 5u);
  EXPECT_EQ(untouched[4], 5u);
}

TEST_F(MD, DumpCallbacksOfTheKinds) {
  dt::Capture cap;
  MDKeyDef k{3, nullptr, 0x10c0001, "key1", nullptr};
  dbgemdkDumpDef(ctx, &k);
  dbgemdkDumpDef(ctx, nullptr);
  PKImpDef p{1, "TVK 1", {2, 3, 0, 0}, nullptr};
  dbgepkiDumpDef(ctx, &p);
  dbgepkiDumpDef(ctx, nullptr);
  char want[512];
  // How a null pointer prints with %p depends on the C library, so the expected text is built with
  // the same conversion instead of being spelled out.
  snprintf(want, sizeof want,
           "MetadataKey: key1 { flg=3, Cbf=%p, Atr=10C0001\nMetadataKey (NULL)\n"
           "ProblemKey Impacts: TVK 1 { flg=1, Cbf=%p, Imp1=2, Imp2=3, Imp3=0,        Imp4=0 }\n"
           "ProblemKey Impacts (NULL)\n",
           static_cast<void *>(nullptr), static_cast<void *>(nullptr));
  EXPECT_EQ(dt::seen().trace, want);
}

}  // namespace

namespace {

// Alert-log reports: (type, text) of each call.
std::vector<std::pair<uint32_t, std::string>> g_reports;
int report_seen(dbgc *, void *, uint32_t type, uint32_t, uint32_t, uint32_t, const char *, const char *, uint32_t,
                int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  // The count is tested first, so no argument is read unless there is exactly one. The text is
  // taken only behind a tag of 8; a call of another shape is recorded with an empty text.
  if (count == 1 && va_arg(ap, int) == 8) text = va_arg(ap, const char *);
  va_end(ap);
  g_reports.emplace_back(type, text);
  return 1;
}

// Filling an invocation's incident context reports the metadata status:
// warnings (type 4) naming the value or key, errors (type 3) for a status
// whose position names nothing.
TEST_F(MD, PopulatingReportsTheFillStatus) {
  // The hook is global and is put back on the last line. The checks in between use EXPECT, as a
  // failing ASSERT would leave the test early and skip the restore.
  auto saved = dbgc_hook.alert_write;
  dbgc_hook.alert_write = report_seen;
  struct Case {
    const char *name;
    std::vector<MDKeyDef> keys;
    std::vector<std::pair<uint32_t, std::string>> want;
  } cases[] = {
      {"all fit", {{0, fn(cb_one), 0, "kone", nullptr}}, {}},
      {"too many", {{0, fn(cb_n<60>), 0, "k60", nullptr}}, {{4, "Too many incident metadata values"}}},
      {"value too big",
       {{0, fn(cb_one), 0, "kone", nullptr}, {0, fn(cb_long), 0, "klong", nullptr}},
       {{4, "Incident metadata value for [klong] is too big"}}},
      {"callback fails",
       {{0, fn(cb_one), 0, "kone", nullptr}, {0, fn(cb_fail), 0, "kfail", nullptr}},
       {{4, "Error in callback for incident metadata key [kfail]"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    keys(c.keys);
    dbgex_errdesc d;
    std::memset(&d, 0, sizeof d);
    auto *ic = new dbgeInvCtx();
    ic->desc = &d;
    auto *icx = new dbgemd_incctx();
    g_reports.clear();
    dbgexPopulateIncCtx(ctx, ic, icx);
    EXPECT_EQ(g_reports, c.want);
    // The description is attached whatever the metadata status was.
    EXPECT_EQ(icx->desc, &d);
    delete icx;
    delete ic;
  }
  // Positions that name nothing, and a status no fill gives.
  auto *icx = new dbgemd_incctx();
  struct Bad {
    int status;
    // Read according to the status: a value slot for a cut, a key id for a failed callback. Key 40
    // is not registered, and the component id exists but is of the wrong kind, so neither can be
    // named in a warning.
    uint32_t index;
    std::string text;
  } bad[] = {{DBGEMD_CUT, 0, "Bad errInfo (BIG KEY) for Incident Context"},
             {DBGEMD_CBFAIL, 0, "Bad errInfo (ERR CBF) for Incident Context"},
             {DBGEMD_CBFAIL, dbgfGid(kDefLib, DBGF_KIND_MDKEY, 40), "Bad errInfo (ERR CBF) for Incident Context"},
             {DBGEMD_CBFAIL, dbgfGid(kDefLib, DBGF_KIND_COMP, 1), "Bad errInfo (ERR CBF) for Incident Context"},
             {9, 0, "Unknown incident context status code: 9"}};
  for (const Bad &b : bad) {
    g_reports.clear();
    dbgexProcessIncCtxStatus(ctx, icx, b.status, b.index);
    // Exactly one report is expected, of type 3 rather than the 4 used when the key is known.
    EXPECT_EQ(g_reports, (std::vector<std::pair<uint32_t, std::string>>{{3, b.text}})) << b.status;
  }
  delete icx;
  dbgc_hook.alert_write = saved;
}

}  // namespace
