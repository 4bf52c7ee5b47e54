// The error stack: typed arguments in the text pool, the pool's limits,
// queries behind barriers, deletion and insertion below barriers, clears with
// the mandatory check, and the event-10423 traces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/kge_host.h"

namespace {

// Checks the error stack as an array of entries whose argument texts lie in one pool, in entry
// order, with cur_kgepg at the next free byte. A stored text takes a type byte, four length bytes
// and its characters, so the expected positions are sums of 5 + length. A barrier keeps an entry
// count and a pool position; clears go back to them, and deletions beneath the barrier must adjust
// them. Mind the two ways of counting: kgeprm and kgepct count from 0 at the oldest entry, kgegec
// and kgedec from 1 at the newest.
std::string arg(kgsmp *ctx, int32_t i, int32_t j) {
  int32_t len = -1;
  const char *p = kgeprm(ctx, i, j, &len);
  return p ? std::string(p, size_t(len)) : "<none>";
}

kgepg *pg(KgeHost &h) { return &h.ctx()->kgepga_; }

TEST(KgeRecord, TypedArgumentsAreStoredAsTheirTextsWithTypeBytes) {
  KgeHost h;
  kgerec3(h.ctx(), h.dud(), 1234, KGE_NUM(18446744073709551615ull), KGE_TXT("abcdef", 3), KGE_HEX(0xBEEF));
  ASSERT_EQ(kgetop(h.ctx()), 1);
  EXPECT_EQ(kgepct(h.ctx(), 0), 3);
  EXPECT_EQ(arg(h.ctx(), 0, 1), "18446744073709551615");
  EXPECT_EQ(arg(h.ctx(), 0, 2), "abc");
  EXPECT_EQ(arg(h.ctx(), 0, 3), "0xBEEF");
  EXPECT_EQ(arg(h.ctx(), 0, 4), "<none>");
  const kgeent &e = pg(h)->ent_kgepg[0];
  // 25 + 8 + 11 = 44 bytes, so the three texts start at offsets 0, 25 and 33 and the cursor stops
  // at 44.
  EXPECT_EQ(e.u_kgeent.e.argbytes, (5 + 20) + (5 + 3) + (5 + 6));
  const char *t = e.u_kgeent.e.argtext;
  EXPECT_EQ(t, pg(h)->pool_kgepg);
  EXPECT_EQ(t[0], KGE_POOL_NUM);
  EXPECT_EQ(t[25], KGE_POOL_TEXT);
  EXPECT_EQ(t[33], KGE_POOL_HEX);
  uint32_t len;
  // The length of the second text follows its type byte at offset 25. It is copied out because
  // that address need not be aligned for a 32-bit read.
  memcpy(&len, t + 26, 4);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(pg(h)->cur_kgepg, t + 44);
  ASSERT_EQ(h.hooks.size(), 1u);
  EXPECT_EQ(h.hooks[0], std::make_pair(h.dud(), 1234));
}

TEST(KgeRecord, NumbersReadBackAsNumbersBelowTheLargest32BitValue) {
  KgeHost h;
  kgerec4(h.ctx(), h.dud(), 1, KGE_NUM(4294967294u), KGE_NUM(4294967295u), KGE_STR("txt"), KGE_HEX(5));
  struct {
    int32_t j, type;
    uint64_t value;
    const char *text;
  } want[] = {{1, 0, 4294967294u, nullptr}, {2, 1, 10, "4294967295"}, {3, 1, 3, "txt"}, {4, 1, 3, "0x5"}};
  for (const auto &w : want) {
    int32_t type = -1;
    uint64_t value = 0;
    const char *text = nullptr;
    ASSERT_EQ(kgegep(h.ctx(), 1, w.j, &type, &value, &text), 1) << w.j;
    EXPECT_EQ(type, w.type) << w.j;
    EXPECT_EQ(value, w.value) << w.j;
    if (w.text) {
      EXPECT_EQ(std::string(text, size_t(value)), w.text);
    }
  }
  int32_t type;
  uint64_t value;
  // An argument or an entry that does not exist gives 0.
  EXPECT_EQ(kgegep(h.ctx(), 1, 5, &type, &value, nullptr), 0);
  EXPECT_EQ(kgegep(h.ctx(), 2, 1, &type, &value, nullptr), 0);
}

TEST(KgeRecord, ThePoolCutsLongArgumentsAndDropsListsThatFindNoRoom) {
  // Two text arguments; the first leaves `left` bytes of the pool.
  struct Case {
    size_t left;
    int32_t argc;
    const char *second;
  } cases[] = {{5, 0, nullptr}, {6, 2, "b"}, {8, 2, "bcd"}};
  for (const Case &c : cases) {
    KgeHost h;
    std::string first(KGE_POOL_SIZE - 5 - c.left, 'a');
    kgerec2(h.ctx(), h.dud(), 2, KGE_TXT(first.data(), first.size()), KGE_STR("bcd"));
    EXPECT_EQ(kgepct(h.ctx(), 0), c.argc) << c.left;
    if (c.argc == 0) {
      // A dropped list gives its space back: the cursor is at the start of the pool again.
      EXPECT_EQ(pg(h)->cur_kgepg, pg(h)->pool_kgepg);
      EXPECT_EQ(pg(h)->ent_kgepg[0].u_kgeent.e.argtext, nullptr);
    } else {
      EXPECT_EQ(arg(h.ctx(), 0, 1), first);
      EXPECT_EQ(arg(h.ctx(), 0, 2), c.second);
    }
  }
  // A full pool records the next error without arguments.
  KgeHost h;
  std::string big(3000, 'x');
  kgerec1(h.ctx(), h.dud(), 3, KGE_TXT(big.data(), big.size()));
  EXPECT_EQ(arg(h.ctx(), 0, 1).size(), size_t(KGE_POOL_SIZE - 5));
  kgerec1(h.ctx(), h.dud(), 4, KGE_STR("later"));
  EXPECT_EQ(kgetop(h.ctx()), 2);
  // The error itself is still recorded when its arguments find no room.
  EXPECT_EQ(kgepct(h.ctx(), 1), 0);
  // An entry's own text is cut and marked truncated.
  kgermsg(h.ctx());
  std::string msg(KGE_POOL_SIZE, 'm');
  kgerem(h.ctx(), h.dud(), 5, msg.data(), int32_t(msg.size()));
  const kgeent &e = pg(h)->ent_kgepg[0];
  EXPECT_EQ(e.u_kgeent.e.flags, uint32_t(KGEENT_TEXT | KGEENT_TRUNCATED));
  EXPECT_EQ(arg(h.ctx(), 0, 1).size(), size_t(KGE_POOL_SIZE - 5));
  kgerem(h.ctx(), h.dud(), 6, "no room", 7);
  // Without room for even one character the entry keeps its flags but has no text, so its
  // parameter count is 0.
  EXPECT_EQ(pg(h)->ent_kgepg[1].u_kgeent.e.flags, uint32_t(KGEENT_TEXT | KGEENT_TRUNCATED));
  EXPECT_EQ(kgepct(h.ctx(), 1), 0);
}

TEST(KgeRecord, NamesAndCodesComeFirstAndNamesAreCutAt64) {
  KgeHost h;
  std::string name(80, 'n');
  kgerin(h.ctx(), h.dud(), name.c_str(), 1, KGE_NUM(1));
  // The code 600 becomes the first argument of the internal error, in the place where kgerin puts
  // a name.
  kgeric2(h.ctx(), h.dud(), 600, KGE_STR("a"), KGE_HEX(0x10));
  EXPECT_EQ(arg(h.ctx(), 0, 1), name.substr(0, 64));
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(" + name.substr(0, 64) + ",1) 48001(600,a,0x10)");
  // kgegln gives the number of decimal digits; 0 still needs one.
  EXPECT_EQ(kgegln(0), 1);
  EXPECT_EQ(kgegln(99), 2);
  EXPECT_EQ(kgegln(18446744073709551615ull), 20);
  char digits[4];
  kgeina(12345, digits, 3);
  // kgeina fills the field from the right and drops the high digits that do not fit: 12345 in 3
  // places gives 345.
  EXPECT_EQ(std::string(digits, 3), "345");
}

TEST(KgeRecord, ErrorNumberZeroAndTheInternalNumberAreReportedSoftly) {
  KgeHost h;
  kgerec0(h.ctx(), h.dud(), 0);
  EXPECT_EQ(kge_stack_text(h.ctx()), "0");
  // The hook sees the soft report first and then the error 0 itself, but only the latter is on the
  // stack.
  ASSERT_EQ(h.hooks.size(), 2u);
  EXPECT_EQ(h.hooks[0].second, 48001);  // the soft "kgeade_is_0"
  EXPECT_EQ(h.hooks[1].second, 0);
  EXPECT_EQ(h.incident_dumps, 1);

  kgeces(h.ctx());
  kgerec0(h.ctx(), h.dud(), 48001);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001");
  EXPECT_EQ(h.incident_dumps, 2);  // the soft "kgerev1"

  kgeces(h.ctx());
  // With this flag set, error 0 is raised as an internal error instead of being reported softly,
  // and no entry for 0 is made.
  pg(h)->zchk_kgepg = 1;
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgerec0(h.ctx(), h.dud(), 0); }, [&](int) {}), 48001);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(kgerev0)");
}

TEST(KgeRecord, HookFallsBackToTheEventQueryWhenEventsAreSet) {
  KgeHost h;
  h.table().error_hook = nullptr;
  kgerec0(h.ctx(), h.dud(), 321);
  // While no event is set, the missing hook does not lead to a query; the same record after
  // set_event asks about 322.
  EXPECT_TRUE(h.asked.empty());
  h.set_event(1, 1);
  kgerec0(h.ctx(), h.dud(), 322);
  EXPECT_EQ(h.asked, std::vector<int32_t>{322});
}

TEST(KgeQuery, BarriersBoundWhatHandlersSeeAndClear) {
  KgeHost h;
  kgsmp *c = h.ctx();
  kgerec1(c, h.dud(), 10, KGE_STR("a"));
  kgebar b1, b2;
  kge_push_barrier(c, &b1);
  kgerec1(c, h.dud(), 11, KGE_STR("b"));
  kgersc(c, [] {
    // Static, so that the record outlives the lambda that returns its address.
    static slerc r{};
    r.slercoer = 7215;
    r.slercerrno = 2;
    return &r;
  }());
  kge_push_barrier(c, &b2);
  kgerec1(c, h.dud(), 12, KGE_STR("c"));
  // Visible: everything above b1.
  EXPECT_EQ(kgebtm(c), 1);
  EXPECT_EQ(kgegec(c, 1), 12);
  EXPECT_EQ(kgegec(c, 2), 7215);
  EXPECT_EQ(kge_is_oserr(c, 2), 1);
  EXPECT_EQ(kgegen(c, 2), 0);
  EXPECT_EQ(kgegec(c, 3), 11);
  EXPECT_EQ(kgegef(c, 3), h.dud());
  EXPECT_EQ(kgegec(c, 4), 0);
  EXPECT_EQ(kgegecib(c, 4), 10);
  // The oldest error above the innermost barrier.
  EXPECT_EQ(kgegbc(c), 12);
  EXPECT_EQ(kgegbf(c), h.dud());
  EXPECT_EQ(kgegbn(c), 1);
  int32_t type;
  uint64_t value;
  const char *text;
  ASSERT_EQ(kgegbp(c, 1, &type, &value, &text), 1);
  EXPECT_EQ(std::string(text, size_t(value)), "c");
  EXPECT_EQ(kgebav(c, &b1), 1);
  // kgeiserr finds 10 although it lies beneath both barriers.
  EXPECT_EQ(kgeiserr(c, 10), 1);
  EXPECT_EQ(kgeiserr(c, 7215), 0);  // OS entries have no number of their own
  // Clears above the innermost barrier only.
  kgermsg(c);
  EXPECT_EQ(kge_stack_text(c), "10(a) 11(b) 7215");
  // kgermsg has cleared 12, so nothing is left above b2, although two entries are still visible
  // above b1.
  EXPECT_EQ(kgegbc(c), 0);
  kge_pop_barrier(c, &b2);
  kgeres(c);
  EXPECT_EQ(kge_stack_text(c), "10(a)");
  // The cursor goes back along with the entries: "a" takes 5 + 1 = 6 bytes.
  EXPECT_EQ(pg(h)->cur_kgepg, pg(h)->pool_kgepg + 6);
  kge_pop_barrier(c, &b1);
  EXPECT_EQ(kgebav(c, &b1), 0);
  kge_push_barrier(c, &b1);
  kgeces(c);
  // kgeces empties the whole stack and drops the barriers as well.
  EXPECT_EQ(pg(h)->bar_kgepg, nullptr);
  EXPECT_EQ(kgetop(c), 0);
}

TEST(KgeQuery, DeletingBelowTheInnermostBarrierKeepsItConsistent) {
  KgeHost h;
  kgsmp *c = h.ctx();
  kgebar b1, b2;
  kge_push_barrier(c, &b1);
  kgerec1(c, h.dud(), 20, KGE_STR("aa"));
  kgerec1(c, h.dud(), 21, KGE_STR("bbb"));
  kge_push_barrier(c, &b2);
  kgerec1(c, h.dud(), 22, KGE_STR("cccc"));
  // Positions run from 1 to 3 here, so 0 and 4 delete nothing.
  kgedec(c, 0);
  kgedec(c, 4);
  EXPECT_EQ(kgetop(c), 3);
  kgedec(c, 3);  // entry 20, below b2
  EXPECT_EQ(kge_stack_text(c), "21(bbb) 22(cccc)");
  // Entry 20 lay beneath b2. Without lowering b2's count from 2 to 1, the next clear would keep
  // one entry too many.
  EXPECT_EQ(b2.count_kgebar, 1);
  // The text of 20 is closed up, so "bbb" moves to the start of the pool and ends at 5 + 3 = 8,
  // where b2 must now point.
  EXPECT_EQ(b2.cur_kgebar, pg(h)->pool_kgepg + 8);
  kgermsg(c);
  EXPECT_EQ(kge_stack_text(c), "21(bbb)");
  EXPECT_EQ(pg(h)->cur_kgepg, pg(h)->pool_kgepg + 8);
  kgerec1(c, h.dud(), 23, KGE_STR("d"));
  kgedbc(c);  // the oldest above the innermost barrier
  EXPECT_EQ(kge_stack_text(c), "21(bbb)");
  kge_pop_barrier(c, &b2);
  kge_pop_barrier(c, &b1);
}

TEST(KgeQuery, InsertingBelowMovesTheTextsOfTheErrorsAboveTheBarrier) {
  KgeHost h;
  kgsmp *c = h.ctx();
  kgerec1(c, h.dud(), 30, KGE_STR("x"));
  kgebar b;
  kge_push_barrier(c, &b);
  kgerbc1(c, h.dud(), 31, KGE_STR("first"));  // no text above: at the cursor
  kgerec1(c, h.dud(), 32, KGE_STR("yy"));
  kgerec0(c, h.dud(), 33);
  kgerec1(c, h.dud(), 34, KGE_STR("zzz"));
  // Inserted directly above the barrier, under 31, so the texts of the entries above it have to
  // move up to keep the pool in entry order.
  kgerbc1(c, h.dud(), 35, KGE_STR("ww"));
  kgerbm(c, h.dud(), 36, "own text", 8);
  EXPECT_EQ(kge_stack_text(c), "30(x) 36(own text) 35(ww) 31(first) 32(yy) 33 34(zzz)");
  // The pool stays in entry order and the cursor just past the last text.
  const char *prev = nullptr;
  for (int32_t i = 0; i < kgetop(c); ++i) {
    const char *t = pg(h)->ent_kgepg[i].u_kgeent.e.argtext;
    // Error 33 has no arguments and therefore no place in the pool.
    if (!t) continue;
    EXPECT_TRUE(!prev || t > prev);
    prev = t;
  }
  // In entry order: x 6, "own text" 13, ww 7, first 10, yy 7 and zzz 8, together 51 bytes.
  EXPECT_EQ(pg(h)->cur_kgepg, pg(h)->pool_kgepg + 6 + 13 + 7 + 10 + 7 + 8);
  EXPECT_EQ(pg(h)->ent_kgepg[1].u_kgeent.e.flags, uint32_t(KGEENT_TEXT));
  kge_pop_barrier(c, &b);
}

TEST(KgeClear, MandatoryErrorsAreReportedWhenCleared) {
  struct Case {
    int32_t err;
    // At level 0 error 28 is passed over, and level 1 reports it. Level 2 also reports the older
    // error under the newest, which makes two reports.
    int32_t level;        // of event 10424
    bool older_too;       // a mandatory error under the newest
    int32_t reports;
  } cases[] = {{777, 0, false, 1}, {28, 0, false, 0}, {28, 1, false, 1}, {777, 0, true, 1}, {777, 2, true, 2}};
  for (const Case &k : cases) {
    KgeHost h;
    kgsmp *c = h.ctx();
    auto enabled = [] { return 1; };
    h.table().mandatory_check_enabled = enabled;
    // Run after the hook is in place, because this call asks it and sets KGEPG_MANDCHECK.
    kge_variable_pga_init(c, 0);
    ASSERT_NE(pg(h)->flags_kgepg & KGEPG_MANDCHECK, 0u);
    if (k.level) h.set_event(10424, k.level);
    if (k.older_too) {
      // The high bit together with the error number marks the next record of that error as
      // mandatory. Recording uses the mark up, so it is set again for the second record.
      c->kgeemsg_ = 0x80000000u | uint32_t(k.err);
      kgerec0(c, h.dud(), k.err);
    }
    c->kgeemsg_ = 0x80000000u | uint32_t(k.err);
    kgerec0(c, h.dud(), k.err);
    EXPECT_EQ(c->kgeemsg_, 0u);
    EXPECT_EQ(kgeisermsg(c, 1), 1);
    EXPECT_EQ(kge_is_resig_mandatory(c), 1);
    h.reset_output();
    kgeres_where(c, "here.c:12");
    EXPECT_EQ(h.incident_dumps, k.reports) << k.err << " " << k.level;
    // The report does not stop the clear.
    EXPECT_EQ(kgetop(c), 0);
  }
}

TEST(KgeClear, ResignalIsMandatoryForInternalFatalAndHostChosenErrors) {
  KgeHost h;
  kgsmp *c = h.ctx();
  kgerec0(c, h.dud(), 100);
  EXPECT_EQ(kge_is_resig_mandatory(c), 0);
  auto host_says = [](kgsmp *, kgefa *, int32_t err) { return err == 100 ? 1 : 0; };
  h.table().resignal_mandatory = host_says;
  EXPECT_EQ(kge_is_resig_mandatory(c), 1);
  // The hook is taken away first, so that the next answer rests on the error 48002 alone.
  h.table().resignal_mandatory = nullptr;
  kgerec0(c, nullptr, 48002);
  EXPECT_EQ(kge_is_resig_mandatory(c), 1);
}

TEST(KgeTrace, Event10423TracesKeepingClearingAndDeleting) {
  struct Case {
    // The plain error number traces clears, and 1000000000 plus the number traces keeping and
    // deleting. Error 901 is not on the stack, so that case writes nothing.
    int32_t level;
    const char *op;
    const char *head;
  } cases[] = {
      {1000000000 + 900, "keep", "KGEKEEPERROR: TVK-900 (error stack below):\n"},
      {900, "keep", nullptr},
      {900, "msg", "KGECLEARMSG: cleared TVK-900 (error stack being cleared below):\n"},
      {900, "res", "KGECLEARERROR: cleared TVK-900 (error stack being cleared below):\n"},
      {901, "res", nullptr},
      {1000000000 + 900, "dec", "kgedec(2): clearing TVK-900\n"},
  };
  for (const Case &k : cases) {
    KgeHost h;
    kgsmp *c = h.ctx();
    kgerec0(c, h.dud(), 899);
    kgebar b;
    kge_push_barrier(c, &b);
    // The traced error is neither the newest entry nor under the barrier, so it is found only if
    // the entries above the barrier are searched beyond the top one.
    kgerec1(c, h.dud(), 900, KGE_STR("arg"));
    kgerec0(c, h.dud(), 902);
    // Set after the errors are recorded, so that the output comes from the operation under test.
    h.set_event(10423, k.level);
    h.reset_output();
    std::string op = k.op;
    if (op == "keep") kgekeep(c);
    else if (op == "msg") kgermsg(c);
    else if (op == "res") kgeres(c);
    else kgedec(c, 2);
    if (!k.head) {
      EXPECT_EQ(h.trace, "") << k.level << op;
      EXPECT_EQ(h.after_traces, 0);
      continue;
    }
    EXPECT_EQ(h.trace.rfind(k.head, 0), 0u) << h.trace;
    EXPECT_EQ(h.after_traces, 1);
    // Deleting one entry writes a single line without the stack.
    if (op != "dec") {
      EXPECT_NE(h.trace.find("DUD-00902: message 902 not found\nDUD-00900: message 900 not found; arguments: [arg]\n"),
                std::string::npos)
          << h.trace;
      // The separator stands between the entries above the barrier and 899 beneath it, and its
      // wording depends on whether they are kept or cleared.
      const char *sep = op == "keep" ? "--- First KGE barrier ---\n"
                                     : "--- All errors below this line are not being cleared ---\n";
      EXPECT_NE(h.trace.find(std::string(sep) + "DUD-00899: message 899 not found\n"), std::string::npos) << h.trace;
    }
    kge_pop_barrier(c, &b);
  }
}

}  // namespace
