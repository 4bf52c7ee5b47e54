// Test environment of the event layer: a stand-alone diagnostic context
// whose trace output is kept, definition tables of a test library, and
// settings built directly in code and put into the active group the way a
// command does.
#ifndef QUILL_TESTS_DIAG_DBGD_ENV_TEST_H
#define QUILL_TESTS_DIAG_DBGD_ENV_TEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgc_up.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kge.h"

namespace dbgdt {

// Library of the test definitions: a test library, never listed by help.
constexpr uint32_t kLib = 13;
// A listed library whose action table the help tests read.
constexpr uint32_t kHelpLib = 19;
constexpr uint32_t ev(uint32_t i) { return dbgfGid(kLib, DBGF_KIND_EVENT, i); }
constexpr uint32_t act(uint32_t i) { return dbgfGid(kLib, DBGF_KIND_ACTION, i); }

// Test events.
enum : uint32_t {
  kScopeA = ev(1),     // scope event
  kScopeB = ev(2),     // scope event
  kEvent = ev(3),      // targeted event
  kFiltA = ev(4),      // check-time filter answering from a script
  kFiltB = ev(5),      // check-time filter answering from a script
  kLinkFilt = ev(6),   // link-time filter answering from a script
  kPlain = ev(7),      // untargeted event
};
// Test actions.
enum : uint32_t {
  kActRecord = act(1),   // records its text argument, returns 7
  kActFail = act(2),     // signals an error
  kActAsync = act(3),    // asynchronous
  kActBig = act(4),      // one text of at most 4112 characters
  kActFits = act(5),     // one text of at most 4111 characters
  kActDerived = act(6),  // one derived text
  kActCurrent = act(7),  // records the current event and target
  kActCrash = act(8),    // kills the process on the spot
};

// What the test definitions saw.
struct Seen {
  std::string trace;                 // the context's trace file
  std::vector<std::string> calls;    // action calls
  std::vector<int> filtA, filtB, link;   // scripted filter answers, taken from the front
  uint64_t curEvent = 0, curTarget = 0;
};
Seen &seen();

// A stand-alone context (library 5) with the test tables registered and
// the trace file captured.
class Env {
 public:
  Env();
  ~Env();
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
  dbgdEventGrp *grp() { return dbgdGetActiveEventGrp(ctx); }
  dbgdEventGrpBody *body() { return static_cast<dbgdEventGrpBody *>(ctx->act_body); }

 private:
  dbgc_hooks saved_;
};

// A setting written in code: the parser's record and the storage it
// points into, owned by the builder.
class Spec {
 public:
  Spec(uint32_t gid, uint64_t target = 0, uint32_t level = 1);
  Spec &kind(uint32_t kflags);          // the event's kind flags
  Spec &scope(uint32_t gid, uint64_t target);
  Spec &arg(uint32_t i, uint32_t value);
  Spec &arg(uint32_t i, const std::string &text);
  Spec &filter(uint32_t gid, uint32_t kflags, int alternatives = 1);
  // An argument of alternative alt of the newest filter.
  Spec &filterArg(int alt, uint32_t i, uint32_t value);
  Spec &filterArg(int alt, uint32_t i, const std::string &text);
  Spec &action(uint32_t gid, const std::string &text = "", uint32_t flags = 0);
  Spec &verify(uint32_t size, dbgdVerifyCbf cbk);
  Spec &args(uint32_t count);           // the payload's parameter count
  Spec &text(const std::string &spec);
  dbgdEventNode *node() { return &node_; }

 private:
  dbgdArgBlock *block();
  dbgdArgBlock *newBlock();
  void *keep(const void *p, size_t n);
  dbgdEventNode node_{};
  dbgdEventNode scope_{};
  std::deque<std::string> texts_;
  std::deque<std::vector<char>> bufs_;
  std::deque<dbgdArgBlock> blocks_;
  std::deque<dbgdActNode> acts_;
  dbgdActList list_{};
  std::deque<dbgdFilterNode> filts_;
  std::deque<std::vector<dbgdArgBlock *>> alts_;
  std::vector<dbgdFilterNode *> filtp_;
};

// Puts the settings into the active group as a command would: copies,
// links, rebuilds scopes and the fast-check descriptor, publishes the body.
// The duplicate callback records "old|new" into dups when given.
void apply(Env &env, std::vector<Spec *> specs, std::vector<std::string> *dups = nullptr);
// Removes the settings matching a pattern as a command would.
void remove(Env &env, Spec &pattern);

// The error stack as "number(args)" entries.
std::string errors(kgsmp *gp);

}  // namespace dbgdt

#endif
