// Protected blocks: unwinding to the innermost frame, barriers, cleanup
// frames, fatal errors, resignalling, the stack-full and pool rules, muting,
// the nested-dump limit and out-of-order ends.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/kge_host.h"

namespace {

struct Scene {
  KgeHost host;
  std::vector<std::string> log;
  kgsmp *ctx() { return host.ctx(); }
  kgefa *dud() { return host.dud(); }
  int32_t depth() { return ctx()->kgepga_.depth_kgepg; }
  void note(const std::string &s) { log.push_back(s); }
};

struct CleanupArg {
  Scene *scene;
  const char *name;
  int32_t raise;  // error to signal from the callback, 0 for none
};

void cleanup_cb(kgsmp *ctx, void *arg, int32_t depth) {
  auto *a = static_cast<CleanupArg *>(arg);
  a->scene->note(std::string("cleanup ") + a->name + " at " + std::to_string(depth) + " sees " +
                 std::to_string(kgegec(ctx, 1)));
  if (a->raise) kgesec0(ctx, a->scene->dud(), a->raise);
}

std::string joined(const std::vector<std::string> &v) {
  std::string out;
  for (const auto &s : v) out += s + "\n";
  return out;
}

struct Case {
  const char *name;
  std::function<void(Scene &)> script;
  std::vector<std::string> expected;
};

kgefr stray_frame;  // a frame a body opens and never ends

const Case kCases[] = {
    {"signal in nested frames reaches the innermost handler",
     [](Scene &s) {
       kge_protect(
           s.ctx(),
           [&] {
             kge_protect(
                 s.ctx(), [&] { kgesec1(s.ctx(), s.dud(), 1001, KGE_NUM(7)); },
                 [&](int e) {
                   s.note("inner handler " + std::to_string(e) + " depth " + std::to_string(s.depth()));
                 });
             s.note("outer body goes on at depth " + std::to_string(s.depth()) + " [" + kge_stack_text(s.ctx()) +
                    "]");
             kgeres(s.ctx());
           },
           [&](int) { s.note("outer handler"); });
       s.note("after: depth " + std::to_string(s.depth()) + " stack [" + kge_stack_text(s.ctx()) + "]");
     },
     {"inner handler 1001 depth 1", "outer body goes on at depth 1 [1001(7)]", "after: depth 0 stack []"}},

    {"a handler's barrier hides the errors its enclosing handler caught",
     [](Scene &s) {
       kge_protect(
           s.ctx(), [&] { kgesec0(s.ctx(), s.dud(), 2001); },
           [&](int) {
             kge_protect(
                 s.ctx(), [&] { kgesec0(s.ctx(), s.dud(), 2002); },
                 [&](int) {
                   s.note("inner sees " + std::to_string(kgegec(s.ctx(), 1)) + "," +
                          std::to_string(kgegec(s.ctx(), 2)) + " ignoring barriers " +
                          std::to_string(kgegecib(s.ctx(), 2)));
                   kgermsg(s.ctx());  // only errors raised in this handler: none
                   s.note("inner clear leaves [" + kge_stack_text(s.ctx()) + "]");
                 });
             kgermsg(s.ctx());
             s.note("outer clear leaves [" + kge_stack_text(s.ctx()) + "]");
           });
       kgermsg(s.ctx());
       s.note("last clear leaves [" + kge_stack_text(s.ctx()) + "]");
     },
     {"inner sees 2002,0 ignoring barriers 2001", "inner clear leaves [2001 2002]", "outer clear leaves [2001]",
      "last clear leaves []"}},

    {"cleanup frames run innermost first, each behind a barrier",
     [](Scene &s) {
       CleanupArg a{&s, "A", 0}, b{&s, "B", 0};
       kge_protect(
           s.ctx(),
           [&] {
             kge_with_cleanup(s.ctx(), cleanup_cb, &a, [&] {
               kge_with_cleanup(s.ctx(), cleanup_cb, &b, [&] { kgesec0(s.ctx(), s.dud(), 3001); });
             });
           },
           [&](int e) { s.note("handler " + std::to_string(e)); });
       std::string pops;
       for (int32_t d : s.host.pops) pops += std::to_string(d) + " ";
       s.note("pop hook at " + pops);
     },
     {"cleanup B at 3 sees 3001", "cleanup A at 2 sees 3001", "handler 3001", "pop hook at 3 2 1 "}},

    {"a cleanup callback that signals unwinds from inside the callback",
     [](Scene &s) {
       CleanupArg a{&s, "A", 3102};
       kge_protect(
           s.ctx(),
           [&] { kge_with_cleanup(s.ctx(), cleanup_cb, &a, [&] { kgesec0(s.ctx(), s.dud(), 3101); }); },
           [&](int e) { s.note("handler " + std::to_string(e) + " stack [" + kge_stack_text(s.ctx()) + "]"); });
       s.note("depth " + std::to_string(s.depth()));
     },
     {"cleanup A at 2 sees 3101", "handler 3102 stack [3101 3102]", "depth 0"}},

    {"a fatal error passes frames and cleanups that do not catch it",
     [](Scene &s) {
       CleanupArg c{&s, "C", 0};
       kge_protect_fatal(
           s.ctx(),
           [&] {
             kge_protect(
                 s.ctx(),
                 [&] { kge_with_cleanup(s.ctx(), cleanup_cb, &c, [&] { kgefec(s.ctx(), s.dud(), 4001, 1); }); },
                 [&](int) { s.note("middle handler"); });
             s.note("middle body goes on");
           },
           [&](int e) {
             s.note("fatal catcher " + std::to_string(e) + " stack [" + kge_stack_text(s.ctx()) + "] barrier below " +
                    (s.ctx()->kgepga_.bar_kgepg->prev_kgebar ? "left" : "none"));
           });
       s.note("dumps " + std::to_string(s.host.incident_dumps) + " depth " + std::to_string(s.depth()));
     },
     {"fatal catcher 48002 stack [4001 48002] barrier below none", "dumps 1 depth 0"}},

    {"a fatal error raised in a handler leaves no barrier of that handler behind",
     [](Scene &s) {
       kge_protect_fatal(
           s.ctx(),
           [&] {
             kge_protect(
                 s.ctx(),
                 [&] {
                   kge_protect(s.ctx(), [&] { kgesec0(s.ctx(), s.dud(), 4101); },
                               [&](int) { kgefec(s.ctx(), s.dud(), 0, 0); });
                 },
                 [&](int) { s.note("middle handler"); });
           },
           [&](int e) {
             const kgebar *b = s.ctx()->kgepga_.bar_kgepg;
             s.note("caught " + std::to_string(e) + ", barriers " + std::to_string(b && !b->prev_kgebar ? 1 : -1));
           });
     },
     {"caught 48002, barriers 1"}},

    {"without a frame that catches fatal errors the outermost frame gets it",
     [](Scene &s) {
       kge_protect(
           s.ctx(),
           [&] {
             kge_protect(s.ctx(), [&] { kgefic(s.ctx(), s.dud(), 77); }, [&](int) { s.note("inner handler"); });
           },
           [&](int e) { s.note("outer handler " + std::to_string(e) + " [" + kge_stack_text(s.ctx()) + "]"); });
     },
     {"outer handler 48002 [48001(77) 48002]"}},

    {"kgerse passes the newest error to the enclosing frame",
     [](Scene &s) {
       kge_protect(
           s.ctx(),
           [&] {
             kge_protect(s.ctx(), [&] { kgesec2(s.ctx(), s.dud(), 5001, KGE_STR("x"), KGE_NUM(9)); },
                         [&](int) { kgerse(s.ctx()); });
           },
           [&](int e) { s.note("outer " + std::to_string(e) + " [" + kge_stack_text(s.ctx()) + "]"); });
     },
     {"outer 5001 [5001(x,9)]"}},

    {"resignalling a recorded fatal error skips to the catching frame",
     [](Scene &s) {
       kge_protect_fatal(
           s.ctx(),
           [&] {
             kge_protect(
                 s.ctx(),
                 [&] {
                   kgerec0(s.ctx(), s.dud(), 48002);
                   kgerse(s.ctx());
                 },
                 [&](int) { s.note("normal frame"); });
           },
           [&](int e) { s.note("catcher " + std::to_string(e)); });
     },
     {"catcher 48002"}},

    {"the 33rd error is not recorded but still unwinds",
     [](Scene &s) {
       for (int i = 0; i < 32; ++i) kgerec0(s.ctx(), s.dud(), 100 + i);
       s.host.hooks.clear();
       kge_protect(s.ctx(), [&] { kgesec1(s.ctx(), s.dud(), 5101, KGE_STR("lost")); },
                   [&](int e) {
                     s.note("handler " + std::to_string(e) + " top " + std::to_string(kgetop(s.ctx())) + " newest " +
                            std::to_string(kgeerr(s.ctx(), 31)) + " hooks " + std::to_string(s.host.hooks.size()));
                   });
     },
     {"handler 5101 top 32 newest 131 hooks 0"}},

    {"error number 0 delivered to a frame arrives as 1",
     [](Scene &s) {
       kge_protect(s.ctx(), [&] { kgepop(s.ctx(), s.dud(), 0); },
                   [&](int e) { s.note("handler " + std::to_string(e)); });
     },
     {"handler 1"}},

    {"a block ended over an open inner frame raises 17099 after unlinking both",
     [](Scene &s) {
       kge_protect(
           s.ctx(),
           [&] {
             kge_protect(
                 s.ctx(),
                 [&] {
                   stray_frame = kgefr{};
                   kge_detail::frame_begin(&s.ctx()->kgepga_, &stray_frame, 0);
                 },
                 [&](int) { s.note("inner handler"); });
             s.note("not reached");
           },
           [&](int e) {
             s.note("outer " + std::to_string(e) + " [" + kge_stack_text(s.ctx()) + "] depth " +
                    std::to_string(s.depth()));
           });
       s.note("frame " + std::string(s.ctx()->kgepga_.frame_kgepg ? "left" : "none") + " depth " +
              std::to_string(s.depth()));
     },
     {"outer 48001 [48001(17099)] depth 0", "frame none depth 0"}},

    {"a handler that leaves a barrier pushed raises KGEENDFRAME",
     [](Scene &s) {
       kgebar stray;
       kge_protect(
           s.ctx(),
           [&] {
             kge_protect(s.ctx(), [&] { kgesec0(s.ctx(), s.dud(), 5201); },
                         [&](int) { kge_push_barrier(s.ctx(), &stray); });
           },
           [&](int e) {
             int32_t nlen = 0, flen = 0;
             const char *name = kgeprm(s.ctx(), 1, 1, &nlen);
             const char *file = kgeprm(s.ctx(), 1, 2, &flen);
             std::string f(file, size_t(flen));
             s.note(std::to_string(e) + " " + std::string(name, size_t(nlen)) + " in " + f.substr(f.rfind('/') + 1));
           });
     },
     {"48001 kge.h:KGEENDFRAME error not handled in kge_frame_test.cpp"}},

    {"the final part runs on both paths",
     [](Scene &s) {
       kge_protect_final(s.ctx(), [&] { s.note("body 1"); }, [&](int) { s.note("handler 1"); },
                         [&] { s.note("final 1"); });
       kge_protect_final(s.ctx(), [&] { kgesec0(s.ctx(), s.dud(), 5301); },
                         [&](int e) {
                           s.note("handler " + std::to_string(e));
                           kgeres(s.ctx());  // behind the handler's barrier: clears nothing
                         },
                         [&] { s.note("final 2 top " + std::to_string(kgetop(s.ctx()))); });
       kgeres(s.ctx());
       s.note("then top " + std::to_string(kgetop(s.ctx())));
     },
     {"body 1", "final 1", "handler 5301", "final 2 top 1", "then top 0"}},

    {"no frame left: the dump, the message and the crash",
     [](Scene &s) {
       try {
         kgesec0(s.ctx(), s.dud(), 5401);
       } catch (KgeHostCrash &) {
         s.note("crashed " + std::to_string(s.host.crashes) + " dumps " + std::to_string(s.host.incident_dumps));
       }
       s.note(s.host.trace);
     },
     {"crashed 1 dumps 1", "kgepop: no error frame to pop to for error 5401\n"}},

    {"a soft internal error is dumped, forgotten and returns",
     [](Scene &s) {
       kgerec1(s.ctx(), s.dud(), 5501, KGE_STR("kept"));
       s.host.hooks.clear();
       kgesoftnmierr(s.ctx(), s.dud(), "soft_check_1", 1, KGE_NUM(12));
       s.note("[" + kge_stack_text(s.ctx()) + "] hooks " + std::to_string(s.host.hooks.size()) + " " +
              std::to_string(s.host.hooks.at(0).second) + " dumps " + std::to_string(s.host.incident_dumps) +
              " depth " + std::to_string(s.depth()));
     },
     {"[5501(kept)] hooks 1 48001 dumps 1 depth 0"}},

    {"an error while recording a soft internal error is resignalled",
     [](Scene &s) {
       s.host.on_dump = [&](int32_t) { kgesec0(s.ctx(), s.dud(), 5601); };
       kge_protect(
           s.ctx(), [&] { kgesoftnmierr(s.ctx(), s.dud(), "soft_check_2", 0); },
           [&](int e) { s.note("caught " + std::to_string(e) + " [" + kge_stack_text(s.ctx()) + "]"); });
       s.host.on_dump = nullptr;
       s.note(s.host.trace.substr(0, s.host.trace.find('\n') + 1));
     },
     {"caught 5601 [48001(soft_check_2) 5601]", "kgesoftnmierr: error while recording soft assert\n"}},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ProtectedBlock : public ::testing::TestWithParam<Case> {};

TEST_P(ProtectedBlock, Scenario) {
  Scene s;
  GetParam().script(s);
  EXPECT_EQ(joined(s.log), joined(GetParam().expected));
  EXPECT_EQ(s.ctx()->kgepga_.frame_kgepg, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kge, ProtectedBlock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// --- muting and the nested-dump limit ---------------------------------------

TEST(KgeInternal, MutedOnlyWhenEventsAreSetAndTheLevelIs999) {
  struct Mute {
    bool events_word;
    int32_t level;
    bool muted;
  } cases[] = {{true, 999, true}, {false, 999, false}, {true, 998, false}, {true, 0, false}};
  for (const Mute &m : cases) {
    KgeHost h;
    h.events[30000 + 42] = m.level;
    h.events_word = m.events_word ? 1 : 0;
    bool returned = false;
    int err = kge_protect(
        h.ctx(),
        [&] {
          kgesic1(h.ctx(), h.dud(), 42, KGE_HEX(0xBEEF));
          returned = true;
        },
        [&](int) {});
    EXPECT_EQ(returned, m.muted) << m.level;
    EXPECT_EQ(err, m.muted ? 0 : 48001);
    EXPECT_EQ(kge_stack_text(h.ctx()), m.muted ? "" : "48001(42,0xBEEF)");
    EXPECT_EQ(h.incident_dumps, m.muted ? 0 : 1);
  }
}

TEST(KgeInternal, NestedDumpsStopAtEightThenCrash) {
  for (bool named : {false, true}) {
    KgeHost h;
    h.on_dump = [&](int32_t level) {
      EXPECT_EQ(level, 3);
      if (named) kgerin(h.ctx(), h.dud(), "nested_dump", 0);
      else kgeric0(h.ctx(), h.dud(), 17);
    };
    EXPECT_THROW(named ? (void)kgerin(h.ctx(), h.dud(), "nested_dump", 0) : (void)kgeric0(h.ctx(), h.dud(), 17),
                 KgeHostCrash);
    EXPECT_EQ(h.incident_dumps, 8);
    EXPECT_EQ(h.crashes, 1);
    std::string msg = named ? "\nkgerinv_internal: reach the maximum nested dump count\n\n"
                            : "\nkgeriv: reach the maximum nested dump count\n\n";
    EXPECT_EQ(h.trace, msg);
    EXPECT_EQ(kgetop(h.ctx()), 9);
    EXPECT_EQ(h.ctx()->kgepga_.ndump_kgepg, 0);  // left by the unwinding
  }
}

TEST(KgeInternal, IncidentDumpFallsBackToDumpAndToNone) {
  KgeHost h;
  h.table().incident_dump = nullptr;
  EXPECT_EQ(kgeric0(h.ctx(), h.dud(), 1), 7);  // the dump slot's answer
  EXPECT_EQ(h.dumps, 1);
  h.table().dump = nullptr;
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgesic0(h.ctx(), nullptr, 2); }, [&](int) {}), 48001);
  EXPECT_EQ(h.dumps, 1);
  EXPECT_EQ(kgeerr(h.ctx(), 1), 48001);
  EXPECT_EQ(kgegef(h.ctx(), 1), nullptr);
}

TEST(KgeInternal, DefaultNumbersWithoutFacility) {
  KgeHost h;
  int e1 = kge_protect(h.ctx(), [&] { kgesin(h.ctx(), nullptr, "no_fac", 0); }, [&](int) {});
  int e2 = kge_protect_fatal(h.ctx(), [&] { kgefec(h.ctx(), nullptr, 0, 0); }, [&](int) {});
  EXPECT_EQ(e1, 48001);
  EXPECT_EQ(e2, 48002);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(no_fac) 48002");
}

TEST(KgeInternal, AsiKinds) {
  KgeHost h;
  EXPECT_EQ(kgeasi(h.ctx(), h.dud(), 11, 3, 1, KGE_NUM(5)), 3);  // recorded, dumped, returned
  EXPECT_EQ(kge_protect(h.ctx(), [&] { kgeasi(h.ctx(), h.dud(), 12, 2, 0); }, [&](int) {}), 48001);
  h.set_event(48001, 1);
  EXPECT_EQ(kgeasi(h.ctx(), h.dud(), 13, 4, 0), 0);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(11,5) 48001(12)");
  h.clear_events();
  EXPECT_EQ(kge_protect_fatal(h.ctx(), [&] { kgeasi(h.ctx(), h.dud(), 14, 9, 0); }, [&](int) {}), 48002);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(11,5) 48001(12) 48001(17091) 48002");
}

TEST(KgeResignal, EmptyStackRaises17090AndDumpsTheRing) {
  KgeHost h;
  kge_variable_pga_init(h.ctx(), 2);
  kgerec0(h.ctx(), h.dud(), 1);
  kgeces(h.ctx());
  h.reset_output();
  int e = kge_protect(h.ctx(), [&] { kgerse(h.ctx()); }, [&](int) {});
  EXPECT_EQ(e, 48001);
  EXPECT_EQ(kge_stack_text(h.ctx()), "48001(17090)");
  EXPECT_EQ(h.trace.rfind("SNAP #", 0), 0u);
}

// --- unwinding and objects -------------------------------------------------

int live_probes;
struct Probe {
  std::string payload;
  explicit Probe(const char *p) : payload(p) { ++live_probes; }
  ~Probe() { --live_probes; }
};

__attribute__((noinline)) void deep(kgsmp *ctx, kgefa *fac, int n) {
  Probe p("a payload long enough to live on the heap, not inside the string");
  std::vector<std::string> v(3, "more heap memory that must be released");
  if (n == 0) kgesec1(ctx, fac, 6001, KGE_NUM(n));
  if (n > 0) deep(ctx, fac, n - 1);
}

TEST(KgeUnwind, DestructorsRunOnTheWayToTheHandler) {
  KgeHost h;
  live_probes = 0;
  int err = kge_protect(
      h.ctx(),
      [&] {
        Probe outer("outer");
        deep(h.ctx(), h.dud(), 5);
      },
      [&](int) { EXPECT_EQ(live_probes, 0); });
  EXPECT_EQ(err, 6001);
  EXPECT_EQ(live_probes, 0);
}

// Each way of signalling leaves its own frame before the throw starts; the
// frames of its callers must still be unwound one by one: their objects
// destroyed, the cleanup frame called before the handler, the pop hook told
// the depth of each frame left.
struct Signaller {
  const char *name;
  void (*raise)(kgsmp *ctx, kgefa *fac);
  int32_t err;
  const char *stack;  // as the handler sees it
};

void vsignal(kgsmp *ctx, kgefa *fac, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  kgesev(ctx, fac, 7005, count, ap);
}

void vsignal_named(kgsmp *ctx, kgefa *fac, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  kgesinv(ctx, fac, "vnamed", count, ap);
}

const Signaller kSignallers[] = {
    {"kgepop", [](kgsmp *c, kgefa *f) { kgepop(c, f, 7001); }, 7001, ""},
    {"kgesec0", [](kgsmp *c, kgefa *f) { kgesec0(c, f, 7002); }, 7002, "7002"},
    {"kgesec1", [](kgsmp *c, kgefa *f) { kgesec1(c, f, 7003, KGE_NUM(9)); }, 7003, "7003(9)"},
    {"kgesec2", [](kgsmp *c, kgefa *f) { kgesec2(c, f, 7004, KGE_STR("ab"), KGE_NUM(3)); }, 7004, "7004(ab,3)"},
    {"kgesev", [](kgsmp *c, kgefa *f) { vsignal(c, f, 1, KGE_NUM(4)); }, 7005, "7005(4)"},
    {"kgesem", [](kgsmp *c, kgefa *f) { kgesem(c, f, 7006, "own text", 8); }, 7006, "7006(own text)"},
    {"kgesin", [](kgsmp *c, kgefa *f) { kgesin(c, f, "named", 1, KGE_NUM(5)); }, 48001, "48001(named,5)"},
    {"kgesinv", [](kgsmp *c, kgefa *f) { vsignal_named(c, f, 1, KGE_NUM(6)); }, 48001, "48001(vnamed,6)"},
    {"kgesic0", [](kgsmp *c, kgefa *f) { kgesic0(c, f, 77); }, 48001, "48001(77)"},
    {"kgerse",
     [](kgsmp *c, kgefa *f) {
       kge_protect(c, [&] { kgesec0(c, f, 7008); }, [&](int) { kgerse(c); });
     },
     7008, "7008"},
};

__attribute__((noinline)) void raise_under_probe(const Signaller &s, kgsmp *ctx, kgefa *fac) {
  Probe p("an object in the frame that called the signalling function");
  s.raise(ctx, fac);
}

TEST(KgeUnwind, EverySignallingEntryUnwindsItsCallersFrames) {
  for (const Signaller &s : kSignallers) {
    SCOPED_TRACE(s.name);
    Scene scene;
    KgeHost &h = scene.host;
    live_probes = 0;
    CleanupArg arg{&scene, "c", 0};
    int32_t seen = -1;
    std::string stack;
    int err = kge_protect(
        h.ctx(),
        [&] {
          Probe outer("an object in the body");
          kge_with_cleanup(h.ctx(), cleanup_cb, &arg, [&] {
            Probe inner("an object inside the cleanup frame");
            raise_under_probe(s, h.ctx(), h.dud());
          });
          ADD_FAILURE() << "the body went on";
        },
        [&](int e) {
          seen = e;
          stack = kge_stack_text(h.ctx());
          scene.note("handler");
          EXPECT_EQ(live_probes, 0);
        });
    EXPECT_EQ(err, s.err);
    EXPECT_EQ(seen, s.err);
    EXPECT_EQ(stack, s.stack);
    EXPECT_EQ(live_probes, 0);
    // The cleanup frame at depth 2 first, then the block's frame at depth 1.
    ASSERT_EQ(scene.log.size(), 2u);
    EXPECT_EQ(scene.log[0].rfind("cleanup c at 2 sees ", 0), 0u) << scene.log[0];
    EXPECT_EQ(scene.log[1], "handler");
    ASSERT_GE(h.pops.size(), 2u);
    EXPECT_EQ(h.pops[h.pops.size() - 2], 2);
    EXPECT_EQ(h.pops.back(), 1);
    EXPECT_EQ(h.ctx()->kgepga_.depth_kgepg, 0);
    EXPECT_EQ(h.ctx()->kgepga_.frame_kgepg, nullptr);
    EXPECT_EQ(h.ctx()->kgepga_.bar_kgepg, nullptr);
  }
}

TEST(KgeUnwind, ForeignExceptionsUnlinkTheFramesTheyPass) {
  KgeHost h;
  EXPECT_THROW(kge_protect(
                   h.ctx(),
                   [&] {
                     kge_with_cleanup(h.ctx(), cleanup_cb, nullptr, [&] {
                       kge_protect(h.ctx(), [&] { throw std::runtime_error("x"); }, [&](int) {});
                     });
                   },
                   [&](int) {}),
               std::runtime_error);
  EXPECT_EQ(h.ctx()->kgepga_.frame_kgepg, nullptr);
  EXPECT_EQ(h.ctx()->kgepga_.depth_kgepg, 0);
  // Out of a handler: its barrier goes too.
  EXPECT_THROW(kge_protect(
                   h.ctx(), [&] { kgesec0(h.ctx(), h.dud(), 1); }, [&](int) { throw std::runtime_error("y"); }),
               std::runtime_error);
  EXPECT_EQ(h.ctx()->kgepga_.bar_kgepg, nullptr);
}

TEST(KgeUnwind, ReturnFromBodyEndsTheBlock) {
  KgeHost h;
  auto f = [&]() -> int {
    int r = 0;
    kge_protect(h.ctx(), [&] { r = 5; }, [&](int) {});
    return r;
  };
  EXPECT_EQ(f(), 5);
  EXPECT_EQ(h.ctx()->kgepga_.depth_kgepg, 0);
}

TEST(KgeUnwind, SpoFlagMarksTheInnermostFrame) {
  KgeHost h;
  EXPECT_EQ(kgefrp(h.ctx()), 0);
  kge_protect(
      h.ctx(),
      [&] {
        EXPECT_EQ(kgefrp(h.ctx()), 0);
        kgespo(h.ctx());
        EXPECT_EQ(kgefrp(h.ctx()), 1);
        kge_protect(h.ctx(), [&] { EXPECT_EQ(kgefrp(h.ctx()), 0); }, [&](int) {});
      },
      [&](int) {});
}

}  // namespace
