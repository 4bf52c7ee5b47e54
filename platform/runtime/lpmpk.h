// Package loader of the platform's support libraries: packages are
// described to a loader (lpmapd) and then loaded by name (lpmloadpkg), which
// opens the package's file and runs its entry, a function of no arguments
// answering 0 on success.
#ifndef QUILL_PLATFORM_RUNTIME_LPMPK_H
#define QUILL_PLATFORM_RUNTIME_LPMPK_H

#include <cstddef>
#include <cstdint>

#include "platform/runtime/lpm.h"
#include "platform/runtime/slcl.h"

extern "C" {

enum { LPM_NAME_MAX = 32 };

// A package descriptor.
struct lpmpd {
  char name_lpmpd[LPM_NAME_MAX];
  size_t namel_lpmpd;
  char file_lpmpd[SKTSF_PKGFILE_MAX];
  size_t filel_lpmpd;
  char entry_lpmpd[LPM_NAME_MAX];
  size_t entryl_lpmpd;
  uintptr_t zero_lpmpd;
  uint16_t kind_lpmpd;
};

// A loaded package.
struct lpmpkg {
  char name_lpmpkg[LPM_NAME_MAX];
  void *dl_lpmpkg;            // the opened file
  int (*entry_lpmpkg)(void);
};

// Adds count descriptors to the loader; 0, or an error (also in *err).
int lpmapd(lpmpctx *loader, const lpmpd *pds, int count, int *err, int flags);
// Loads a described package once and runs its entry; the same package on a
// later call. Null when it is not described or cannot be loaded.
lpmpkg *lpmloadpkg(lpmpctx *loader, const char *name);

}  // extern "C"

#endif
