// Outside bytes of the memory service's helpers: a reply record of the
// locking program (the first 284 bytes, or fewer), then text as /bin/df and
// /bin/ls print it.
#include <cstdint>
#include <cstring>
#include <string>

#include "osd/skgdism.h"
#include "osd/sskgmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  skgdism_rep rep;
  memset(&rep, 0, sizeof rep);
  size_t n = size < sizeof rep ? size : sizeof rep;
  memcpy(&rep, data, n);
  skgdism_check_reply(&rep, n);
  std::string text(reinterpret_cast<const char *>(data) + n, size - n);
  uint64_t avail = 0, used = 0;
  sskgm_parse_df(text.c_str(), &avail, &used);
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    char out[300];
    sskgm_parse_ls(line.c_str(), out, sizeof out);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return 0;
}
