// Test environment of event settings made from text: a stand-alone context
// (the event layer's test environment) with a parse handle whose host
// callbacks the tests steer, definitions of a further test library for the
// argument and action layer, and helpers to run commands and list a
// group's settings.
#ifndef QUILL_TESTS_DIAG_DBGDP_ENV_H
#define QUILL_TESTS_DIAG_DBGDP_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgdpact.h"
#include "diag/core/dbgdpcmd.h"

namespace dbgdpt {

// Library of this file's definitions (a test library, never listed).
constexpr uint32_t kLib = 14;
constexpr uint32_t ev(uint32_t i) { return dbgfGid(kLib, DBGF_KIND_EVENT, i); }
constexpr uint32_t act(uint32_t i) { return dbgfGid(kLib, DBGF_KIND_ACTION, i); }
enum : uint32_t {
  kArgs = ev(1),      // parameters of every type, one of them mandatory
  kVerify = ev(2),    // payload verified by a callback that may refuse
  kOnce = ev(5),      // verified once: its copy into a group fails
};
enum : uint32_t {
  kActPos = act(1),   // two positional texts, no verify callback
  kActVar = act(2),   // up to two texts, with a verify callback
  kActDrv = act(3),   // the host's driver of special actions ("ksdtradvDriver")
  kActPtr = act(4),   // one pointer parameter
};
constexpr uint32_t kKgEvent = 0x4160001;
constexpr uint32_t kTrace = 0x1160001;
constexpr uint32_t kDiagEvents = 0x1050011;

// What the host callbacks saw and answer.
struct Host {
  std::vector<std::string> calls;      // "spcl:NAME", "drv:NAME", "dup:OLD|NEW", "morph:GID"
  int spclAnswer = 1;                  // special-action callback result (1: not special)
  int spclKind = 1;
  std::string morphText;               // replacement the morph callback gives
  bool resolveNumbers = true;          // event numbers become kg_event settings
  int verified = 0;                    // calls of the "tonce" verify callback
};
Host &host();

// A context with a parse handle.
class Cmd {
 public:
  Cmd();
  ~Cmd();
  Cmd(const Cmd &) = delete;
  Cmd &operator=(const Cmd &) = delete;

  // Parses and applies one text to the active group (or grp).
  int run(const std::string &text, uint32_t *flags = nullptr, dbgdEventGrp *grp = nullptr);
  // Parses only; the settings stay in the handle's lists until the next
  // command (the per-parse heap is freed by run or the destructor).
  int parse(const std::string &text);
  // Canonical texts of the group's settings, in list order.
  std::vector<std::string> list(dbgdEventGrp *grp = nullptr);
  // The error stack, cleared afterwards.
  std::string errors();
  dbgdEventGrp *grp() { return env.grp(); }
  dbgdEventGrpBody *body() { return env.body(); }
  // The level the check answers for an event and target (0 without body
  // or when the fast check does not open).
  uint32_t check(uint32_t gid, uint64_t target, dbgdArgBlock **payload = nullptr);
  // Settings of a parse's add or delete list, head first.
  std::vector<dbgdEventNode *> added();
  std::vector<dbgdEventNode *> deleted();

  dbgdt::Env env;
  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
  dbgdPrsCtx *h = nullptr;
};

}  // namespace dbgdpt

#endif
