// What the trace viewer reads of the interpreter environment: the list of
// selected homes and the path of each; and the viewer's table of
// interpreter services, filled at start-up.
#include "diag/interpreter/dbgvd.h"
#include "diag/interpreter/dbgvci.h"
#include "diag/interpreter/dbgvm.h"
#include "diag/viewer/dbgvf_up.h"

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

namespace {

// The viewer sits below the interpreter: it reaches these services only
// through its table, filled once when the program starts.
struct FillViewerTable {
  FillViewerTable() {
    dbgvf_ci = dbgvfci{dbgvciso_output,       dbgvcisob_output_buf,
                       dbgvcis_debug_outcbf,  dbgvdgp_get_parameter,
                       dbgvdgp_get_parameter_strliteral, dbgvdgpc_get_param_count,
                       dbgvcis_selected_homes, dbgvcis_home_path,
                       dbgvcis_set_home_bypath, dbgvcis_set_no_base,
                       dbgvcis_dump_ptree,    dbgvm_query};
  }
} fill_viewer_table;

}  // namespace
