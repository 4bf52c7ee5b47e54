#include "support/fsfault.h"

#include <fcntl.h>

#include <cstring>

#include "osd/sskgfr.h"

namespace qt {

namespace {

std::string g_prefix;
int g_flags = 0, g_err = 0, g_hits = 0;
const sskgfr_faults *g_saved = nullptr;

int refuse(const char *path, int flags) {
  if ((flags & g_flags) != g_flags || strncmp(path, g_prefix.c_str(), g_prefix.size()) != 0) return 0;
  ++g_hits;
  return g_err;
}

}  // namespace

FailOpens::FailOpens(const std::string &prefix, int flags, int err) {
  static const sskgfr_faults hooks = {nullptr, refuse, nullptr, nullptr};
  g_prefix = prefix;
  g_flags = flags;
  g_err = err;
  g_hits = 0;
  g_saved = sskgfr_set_faults(&hooks);
}

FailOpens::~FailOpens() { sskgfr_set_faults(g_saved); }

int FailOpens::hits() const { return g_hits; }

}  // namespace qt
