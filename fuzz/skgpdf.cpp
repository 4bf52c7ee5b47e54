// The disk-free output parser over arbitrary text.
#include <cstdint>
#include <cstring>
#include <string>

#include "osd/skgpinfo.h"

// Feeds the input to the parser as a C string, so text after a first NUL is not seen.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char host[8];
  memset(host, 0x55, sizeof host);
  int32_t local = -1;
  int ok = skgp_parse_df_output(text.c_str(), &local, host, sizeof host);
  if (ok && local != 0 && local != 1) __builtin_trap();
  // A failed parse must leave local at its starting -1.
  if (!ok && local != -1) __builtin_trap();
  return 0;
}
