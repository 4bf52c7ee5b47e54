// The network profile reader over arbitrary bytes: the file is read, then
// every name it may hold is asked for as text, flag and number, as the
// client's start-up asks for them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/driver/fuzztmp.h"
#include "platform/runtime/nlpa.h"

namespace {

const std::string &path() {
  static const std::string p = fz::private_dir("quillfuzznlpa") + "/profile.ora";
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > NLPA_MAX_SIZE + 16) return 0;
  int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (size && write(fd, data, size) != ssize_t(size)) std::abort();
  close(fd);
  nlpaprof *p = nullptr;
  uintptr_t parms[NLPA_PARM_WORDS] = {};
  parms[NLPA_PARM_PATH] = reinterpret_cast<uintptr_t>(path().c_str());
  if (nigini2(&p, 1, parms, nullptr, nullptr) != 0) {
    if (p) std::abort();
    return 0;
  }
  nlpe *e = nlepeget(p);
  nlpatab *t = nlpatbl(p);
  // Names from the input itself as well as the ones the client reads.
  for (size_t i = 0; i < t->count_nlpatab && i < 64; ++i) {
    const char *n = t->ents_nlpatab[i].name_nlpaent;
    const char *v = nullptr;
    size_t vl = 0;
    if (nlpagsp(e, t, n, std::strlen(n), 0, &v, &vl) != 0 || std::strlen(v) != vl) __builtin_trap();
    int b = 0;
    uint32_t u = 0;
    nlpagbp(e, t, n, std::strlen(n), 0, &b);
    nlpagup(e, t, n, std::strlen(n), 0, &u);
  }
  for (const char *n : {"DIAG_HVD_ENABLED", "HVD_BASE", "EVENT_10842", "DIAG_RESTRICTED", "DIAG_SIGHANDLER_ENABLED"}) {
    const char *v = nullptr;
    size_t vl = 0;
    int b = 0;
    uint32_t u = 0;
    nlpagsp(e, t, n, std::strlen(n), 0, &v, &vl);
    nlpagbp(e, t, n, std::strlen(n), 0, &b);
    nlpagup(e, t, n, std::strlen(n), 0, &u);
  }
  nigtrm(p);
  return 0;
}
