/*
 * Patches the function table of the host's context with fake event and latch callbacks, and turns
 * an error unwound from a protected block into a number, a code and a name.
 */
#include "kgg_host.h"

namespace {
// Shared by all hosts, since the plain callback cannot reach a KggHost; each constructor resets
// it.
int32_t g_list_level = 0;
int32_t eventLevel(kgsmp *, int32_t event) { return event == 10020 ? g_list_level : 0; }
int fakeLatch(kgsmp *, kgslt *, int32_t, void *, uintptr_t) { return 1; }
}  // namespace

KggHost::KggHost() {
  g_list_level = 0;
  table()->list_check_event = 10020;
  table()->event_level = eventLevel;
}

void KggHost::setListCheckEvent(int32_t level) {
  g_list_level = level;
  *ctx()->kgsdtf_ = level != 0;
}

void KggHost::latches() { table()->latch_get = fakeLatch; }

int KggHost::raises(const std::function<void()> &fn, std::string *name) {
  kgsmp *c = ctx();
  int got = 0;
  kge_protect(
      c, [&] { fn(); },
      [&](int err) {
        got = err;
        int32_t type = 0;
        uint64_t value = 0;
        const char *text = nullptr;
        // Reset first, so a named error leaves -1.
        code = -1;
        if (kgegep(c, 1, 1, &type, &value, &text)) {
          if (type == 0) code = int64_t(value);
          else if (name != nullptr && text != nullptr) name->assign(text, size_t(value));
        }
      });
  kgeres(c);
  return got;
}
