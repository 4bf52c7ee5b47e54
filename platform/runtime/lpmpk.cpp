// Runtime library: package loader (lpmpk.h); packages are described with
// lpmapd, then loaded by name and their entry run.
#include "platform/runtime/lpmpk.h"

#include <dlfcn.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/slrt.h"

namespace {

struct entry {
  lpmpctx *loader;
  lpmpd pd;
  lpmpkg *pkg;
};

std::mutex reg_mx;
// Kept for the life of the process: loaded packages are never unloaded.
std::vector<entry> &registry() {
  static auto *r = new std::vector<entry>;
  return *r;
}

}  // namespace

extern "C" {

int lpmapd(lpmpctx *loader, const lpmpd *pds, int count, int *err, int) {
  int rc = (!loader || (!pds && count > 0) || count < 0) ? 1 : 0;
  if (rc == 0) {
    std::lock_guard<std::mutex> g(reg_mx);
    for (int i = 0; i < count; ++i) {
      if (pds[i].namel_lpmpd == 0 || pds[i].namel_lpmpd >= LPM_NAME_MAX ||
          pds[i].entryl_lpmpd == 0 || pds[i].entryl_lpmpd >= LPM_NAME_MAX) {
        rc = 2;
        break;
      }
      registry().push_back({loader, pds[i], nullptr});
    }
  }
  if (err) *err = rc;
  return rc;
}

lpmpkg *lpmloadpkg(lpmpctx *loader, const char *name) {
  if (!loader || !name) return nullptr;
  std::lock_guard<std::mutex> g(reg_mx);
  for (entry &e : registry()) {
    if (e.loader != loader || std::string(e.pd.name_lpmpd, e.pd.namel_lpmpd) != name) continue;
    if (e.pkg) return e.pkg;
    if (e.pd.filel_lpmpd == 0) return nullptr;
    void *dl = ssOswDlopen(e.pd.file_lpmpd, RTLD_NOW | RTLD_LOCAL);
    if (!dl) return nullptr;
    auto fn = reinterpret_cast<int (*)(void)>(dlsym(dl, e.pd.entry_lpmpd));
    if (!fn || fn() != 0) {
      ssOswDlclose(dl);
      return nullptr;
    }
    auto *p = static_cast<lpmpkg *>(ssMemCalloc(1, sizeof(lpmpkg)));
    if (!p) {
      ssOswDlclose(dl);
      return nullptr;
    }
    memcpy(p->name_lpmpkg, e.pd.name_lpmpd, e.pd.namel_lpmpd);
    p->dl_lpmpkg = dl;
    p->entry_lpmpkg = fn;
    e.pkg = p;
    return p;
  }
  return nullptr;
}

}  // extern "C"
