// What the trace viewer reads of the interpreter environment: the list of
// selected homes and the path of each.
#include "diag/interpreter/dbgvci.h"

extern "C" {

// A null environment is the process's own.
void *dbgvcis_selected_homes(void *env) {
  cienv *e = env ? static_cast<cienv *>(env) : cienvp;
  return e ? e->home_list : nullptr;
}

const char *dbgvcis_home_path(const void *homes, uint32_t i) {
  auto *l = static_cast<const dbgvcis_homelist *>(homes);
  if (!l || i >= l->count) return nullptr;
  const dbgvcis_home *e = l->next;
  for (uint32_t k = 0; k < i && e; k++) e = e->next;
  return e && e != reinterpret_cast<const dbgvcis_home *>(&l->next) ? e->path : nullptr;
}

}  // extern "C"
