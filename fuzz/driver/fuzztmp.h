// A harness's scratch directory: private (mkdtemp, mode 0700) and under
// $TMPDIR, so parallel runs and other users never share a name. Its files
// need not outlast the run, so from the first one on no sync reaches the
// disk: thousands of syncs per input would measure the disk, not the reader.
#ifndef QUILL_FUZZ_DRIVER_FUZZTMP_H
#define QUILL_FUZZ_DRIVER_FUZZTMP_H

#include <cstdlib>
#include <string>
#include <vector>

#include "osd/sskgfr.h"

namespace fz {

inline int skip_sync(int) { return SSKGFR_SYNC_SKIP; }

inline std::string private_dir(const char *stem) {
  sskgfr_set_sync(skip_sync);
  const char *t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + stem + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  return std::string(buf.data());
}

}  // namespace fz

#endif
